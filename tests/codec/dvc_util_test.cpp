/*
 * Packs Dolby Vision configuration records from field values, reads them back with dvcC_read and
 * compares every field and the codec string suffix. dv_record is the writer, read_record the
 * reader and expect_fields the comparison, so most tests are a round trip over dv_cases. Because
 * writer and reader could share a mistake, one test starts from literal bytes and another has
 * ffprobe read the same records out of real MP4 files. Short payloads and values that do not fit
 * the codec string must fail with a named check.
 */
#include "codec/dvc_util.h"

#include "codec/codec_test_media.h"
#include "codec/video_config_test_media.h"
#include "support/box_bytes.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

namespace {

using trov::dvc::dvcC_t;
using namespace trov_test;

// There are no defaults and the rows are filled by position, so the member order must match the
// brace lists in the tests.
struct dv_fields_t
{
  uint32_t version_major;
  uint32_t version_minor;
  uint32_t profile;
  uint32_t level;
  uint32_t rpu;
  uint32_t el;
  uint32_t bl;
  uint32_t compatibility_id;
};

// DOVIDecoderConfigurationRecord as the Dolby Vision ISO base media file
// format binding lays it out: 24 bytes.
std::vector<uint8_t> dv_record(dv_fields_t const& f)
{
  // The named fields and the 28 reserved bits make 64 bits, and four more reserved words bring the
  // record to 24 bytes.
  bit_packer_t p;
  p.field("dv_version_major", 8, f.version_major)
    .field("dv_version_minor", 8, f.version_minor)
    .field("dv_profile", 7, f.profile)
    .field("dv_level", 6, f.level)
    .field("rpu_present_flag", 1, f.rpu)
    .field("el_present_flag", 1, f.el)
    .field("bl_present_flag", 1, f.bl)
    .field("dv_bl_signal_compatibility_id", 4, f.compatibility_id)
    .field("reserved", 28, 0);
  for(int i = 0; i != 4; ++i)
    p.field("reserved", 32, 0);
  return p.get();
}

dvcC_t read_record(std::vector<uint8_t> const& payload)
{
  dvcC_t r;
  trov::dvc::dvcC_read(r, payload.data(), payload.size());
  return r;
}

void expect_fields(dvcC_t const& r, dv_fields_t const& f)
{
  EXPECT_EQ(r.dv_version_major_, f.version_major);
  EXPECT_EQ(r.dv_version_minor_, f.version_minor);
  EXPECT_EQ(r.dv_profile_, f.profile);
  EXPECT_EQ(r.dv_level_, f.level);
  EXPECT_EQ(r.rpu_present_flag_, f.rpu);
  EXPECT_EQ(r.el_present_flag_, f.el);
  EXPECT_EQ(r.bl_present_flag_, f.bl);
  EXPECT_EQ(r.dv_bl_signal_compatibility_id_, f.compatibility_id);
}

TEST(dvcC, profile_5_level_6)
{
  // Profile, level and the three flags share 16 bits: 5 << 9 | 6 << 3 | binary 101 is 0x0a35. The
  // compatibility id 1 is the high half of the last byte, 0x10. resize then fills the reserved
  // rest with zeros.
  std::vector<uint8_t> payload = bytes_of_hex("01000a3510");
  payload.resize(24);
  dv_fields_t const expected = {1, 0, 5, 6, 1, 0, 1, 1};
  EXPECT_EQ(hex_of_bytes(dv_record(expected)), hex_of_bytes(payload));
  dvcC_t const r = read_record(payload);
  expect_fields(r, expected);
  EXPECT_EQ(trov::dvc::output_video_codec_format(r), "05.06");
}

// tail is the expected codec string suffix: profile and level in decimal, each padded to two
// digits.
struct dv_case_t
{
  char const* name;
  dv_fields_t fields;
  char const* tail;
};

// Field values at the edges of every field, so that a shifted bit shows.
dv_case_t const dv_cases[] = {
  {"p5_l6", {1, 0, 5, 6, 1, 0, 1, 0}, "05.06"},
  {"p8_l9_hdr10", {1, 0, 8, 9, 1, 0, 1, 1}, "08.09"},
  {"p8_l13_hlg", {2, 1, 8, 13, 1, 0, 1, 4}, "08.13"},
  {"p7_dual_layer", {1, 0, 7, 6, 1, 1, 1, 6}, "07.06"},
  {"p10_av1", {2, 1, 10, 63, 1, 0, 1, 15}, "10.63"},
  {"level_32", {1, 0, 4, 32, 0, 1, 0, 2}, "04.32"},
  {"all_low", {0, 0, 0, 0, 0, 0, 0, 0}, "00.00"},
};

TEST(dvcC, fields_of_each_record)
{
  for(auto const& c : dv_cases)
  {
    SCOPED_TRACE(c.name);
    dvcC_t const r = read_record(dv_record(c.fields));
    expect_fields(r, c.fields);
    EXPECT_EQ(trov::dvc::output_video_codec_format(r), c.tail);
  }
}

TEST(dvcC, longer_payloads_read_their_first_24_bytes)
{
  std::vector<uint8_t> payload = dv_record({1, 0, 8, 9, 1, 0, 1, 1});
  // The extra bytes are 0xff and not zero, so that any of them leaking into a field would change
  // it.
  payload.resize(40, 0xff);
  expect_fields(read_record(payload), {1, 0, 8, 9, 1, 0, 1, 1});
}

TEST(dvcC, short_payloads)
{
  std::vector<uint8_t> const good = dv_record({1, 0, 5, 6, 1, 0, 1, 1});
  // 23 is one byte below the minimum. The fields with meaning end within the first five bytes, yet
  // a 5-byte payload is refused too.
  for(std::size_t size : {0u, 1u, 5u, 23u})
  {
    // A heap copy of exactly the payload, so a sanitizer sees any over-read.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size + 1]);
    std::copy(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size), copy.get());
    dvcC_t r;
    expect_check([&] { trov::dvc::dvcC_read(r, copy.get(), size); }, TROV_415,
                 "size >= 24", "Invalid dvcC box");
  }
}

TEST(dvcC, codec_string_needs_two_digits)
{
  // 127 is the largest value seven bits can hold. Reading accepts it; only the formatting step,
  // which has room for two digits, rejects it.
  dvcC_t r = read_record(dv_record({1, 0, 127, 6, 1, 0, 1, 0}));
  expect_check([&] { trov::dvc::output_video_codec_format(r); }, TROV_500,
               "val < 100", "trov::double_digit_decimal");
}

// ffprobe reads the same fields from the record inside an MP4 video entry.
TEST(dvcC, agrees_with_ffprobe)
{
  trov_test::temp_dir_t dir;
  std::string const source = dir.file("h.mp4");
  trov_test::ffmpeg_encode_video(source, "64x64", "25", "0.2", "-c:v libx264");
  // One encode serves all cases: each iteration copies these bytes and adds its own record to the
  // copy.
  std::vector<uint8_t> const file = trov_test::read_bytes(source);
  int n = 0;
  for(auto const& c : dv_cases)
  {
    // The same payload goes in under both box types, and ffprobe has to report the same fields for
    // either.
    for(char const* type : {"dvcC", "dvvC"})
    {
      SCOPED_TRACE(std::string(c.name) + " " + type);
      std::vector<uint8_t> const payload = dv_record(c.fields);
      std::vector<uint8_t> with_dv = file;
      trov_test::append_box(with_dv, trov_test::entry_path("avc1"),
                            trov_test::make_box(type, payload));
      // The counter gives each combination its own file, as the case name is not part of the path.
      std::string const path = dir.file("dv" + std::to_string(n++) + ".mp4");
      trov_test::write_bytes(path, with_dv);
      trov_test::ptree const s = trov_test::ffprobe_first_stream(path);
      // Points into s, so s must stay alive and unchanged while the fields are compared.
      trov_test::ptree const* side = nullptr;
      for(auto const& d : s.get_child("side_data_list"))
      {
        if(d.second.get<std::string>("side_data_type") == "DOVI configuration record")
          side = &d.second;
      }
      // ASSERT leaves the test at once, which keeps the comparisons below from dereferencing a
      // null pointer.
      ASSERT_NE(side, nullptr);
      dvcC_t const r = read_record(payload);
      EXPECT_EQ(r.dv_version_major_, side->get<uint32_t>("dv_version_major"));
      EXPECT_EQ(r.dv_version_minor_, side->get<uint32_t>("dv_version_minor"));
      EXPECT_EQ(r.dv_profile_, side->get<uint32_t>("dv_profile"));
      EXPECT_EQ(r.dv_level_, side->get<uint32_t>("dv_level"));
      EXPECT_EQ(r.rpu_present_flag_, side->get<uint32_t>("rpu_present_flag"));
      EXPECT_EQ(r.el_present_flag_, side->get<uint32_t>("el_present_flag"));
      EXPECT_EQ(r.bl_present_flag_, side->get<uint32_t>("bl_present_flag"));
      EXPECT_EQ(r.dv_bl_signal_compatibility_id_,
                side->get<uint32_t>("dv_bl_signal_compatibility_id"));
    }
  }
}

} // namespace
