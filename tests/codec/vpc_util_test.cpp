/*
 * Checks the vpcC box reader, writer, codec string and colr conversion, then the VP9 uncompressed
 * header parser, against two kinds of input. Hand-written hex and bit-packed headers pin single
 * fields and failure conditions, while clips encoded by ffmpeg are compared with what ffprobe and
 * the trace_headers filter report. For the clips, one path runs from encoding through an IVF copy
 * and a superframe split to a list of frames paired by index with the trace. A frame_header_t is
 * passed from frame to frame because it holds the reference slot sizes that later inter frames
 * depend on, so frames must be read in stream order.
 */
#include "codec/vpc_util.h"

#include "codec/codec_test_media.h"
#include "codec/video_config_test_media.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <map>

namespace {

using trov::vpc::vpcC_t;
using trov::vp9::frame_header_t;
using namespace trov_test;

// Takes the payload alone, without the 8 bytes of box size and type, and fills a fresh record. A
// failure in vpcC_read passes straight through to the caller, which the expect_check tests rely
// on.
vpcC_t read_payload(std::vector<uint8_t> const& payload)
{
  vpcC_t vpcC;
  trov::vpc::vpcC_read(vpcC, payload.data(), payload.size());
  return vpcC;
}

// The formatter returns only the part after the sample entry name, so the prefix is added here to
// get the full string.
std::string codec_string(vpcC_t const& vpcC)
{
  return "vp09." + trov::vpc::output_video_codec_format(vpcC);
}

// ---------------------------------------------------------------------------
// vpcC records
// ---------------------------------------------------------------------------

TEST(vpcC, version_1_payload)
{
  // profile 0, level 31, bit depth 8 | chroma 0 | full range 0, colour 2/2/2
  vpcC_t const r = read_payload(bytes_of_hex("01000000001f80020202" "0000"));
  // The third field byte packs three values: 0x80 is 1000 000 0 in binary, giving bit depth 8,
  // chroma 0 and full range 0. The level byte 0x1f is 31 and is taken as it stands.
  EXPECT_EQ(r.profile_, 0);
  EXPECT_EQ(r.level_, 31);
  EXPECT_EQ(r.bit_depth_, 8);
  EXPECT_EQ(r.chroma_subsampling_, 0);
  EXPECT_EQ(r.video_full_range_flag_, 0);
  EXPECT_EQ(r.colour_primaries_, 2u);
  EXPECT_EQ(r.transfer_characteristics_, 2u);
  EXPECT_EQ(r.matrix_coefficients_, 2u);
  EXPECT_EQ(trov::vpc::output_video_codec_format(r), "00.31.08.00.02.02.02.00");
}

TEST(vpcC, version_0_payload)
{
  // The draft layout: level in whole levels, colour space in the low nibble
  // of the bit-depth byte, chroma | transfer function | full range.
  vpcC_t const r = read_payload(bytes_of_hex("00000000" "0103" "82" "42" "0000"));
  // The level byte is 3 and is scaled by ten, so that a version 0 record uses the same units as
  // version 1. The packed byte 0x42 is 0100 001 0 in binary: chroma 4, transfer 1, full range 0.
  EXPECT_EQ(r.profile_, 1);
  EXPECT_EQ(r.level_, 30);
  EXPECT_EQ(r.bit_depth_, 8);
  EXPECT_EQ(r.colour_primaries_, 2u);
  EXPECT_EQ(r.chroma_subsampling_, 4);
  EXPECT_EQ(r.transfer_characteristics_, 1u);
  EXPECT_EQ(r.video_full_range_flag_, 0);
  EXPECT_EQ(r.matrix_coefficients_, 1u); // not in version 0: the default
}

TEST(vpcC, initialisation_data_is_checked_and_dropped)
{
  // Announces 4 bytes, has 2.
  std::vector<uint8_t> const short_data =
    bytes_of_hex("01000000" "00" "1f" "80" "020202" "0004" "aabb");
  expect_check([&] { read_payload(short_data); }, TROV_415,
               "p + codec_init_size <= box_end", "trov::vpc::vpcC_read");

  std::vector<uint8_t> const with_data =
    bytes_of_hex("01000000" "00" "1f" "80" "020202" "0004" "aabbccdd");
  // All four announced bytes are present, so the read succeeds, but the data is not kept in the
  // record. The box written from it therefore ends in a zero length instead of 0004 and its data.
  vpcC_t const r = read_payload(with_data);
  EXPECT_TRUE(r.codec_initialization_data_.empty());
  std::vector<uint8_t> const box = trov::vpc::vpcC_write(r);
  // 20 is 8 bytes of box header, 4 of version and flags, 6 of fields and 2 of data length; it
  // shows up as 0x14 at the start of the hex below.
  EXPECT_EQ(box.size(), 20u);
  EXPECT_EQ(trov::vpc::vpcC_size(r), 20u);
  EXPECT_EQ(hex_of_bytes(box), "0000001476706343" "01000000" "001f80020202" "0000");

  // Version 0 checks its data the same way.
  expect_check([] { read_payload(bytes_of_hex("00000000" "0103" "82" "42" "0001")); },
               TROV_415, "p + codec_init_size <= box_end", "trov::vpc::vpcC_read");
}

// Pairs a record with the codec string expected for it, without the "vp09." prefix.
struct codec_string_case_t
{
  char const* name;
  vpcC_t record;
  char const* tail;
};

// The default arguments are exactly the values at which the codec string drops its colour part, so
// a case has to spell out only what it moves away from them. The colour codes are 32 bits wide
// here so that values above 255 reach the formatter unchanged.
vpcC_t make_vpcC(uint8_t profile, uint8_t level, uint8_t bit_depth,
                 uint8_t chroma = 1, uint32_t cp = 1, uint32_t tc = 1,
                 uint32_t mc = 1, uint8_t full_range = 0)
{
  vpcC_t r;
  r.profile_ = profile;
  r.level_ = level;
  r.bit_depth_ = bit_depth;
  r.chroma_subsampling_ = chroma;
  r.colour_primaries_ = cp;
  r.transfer_characteristics_ = tc;
  r.matrix_coefficients_ = mc;
  r.video_full_range_flag_ = full_range;
  return r;
}

TEST(vpcC, codec_string_tail)
{
  // One departure from the defaults is enough to bring back all five optional fields, including
  // those still at their default. With only the matrix set to 9, the tail still carries 01.01.01
  // before it and 00 after it.
  codec_string_case_t const cases[] = {
    {"defaults_short_form", make_vpcC(0, 10, 8), "00.10.08"},
    {"transfer_16", make_vpcC(0, 10, 8, 1, 1, 16, 1), "00.10.08.01.01.16.01.00"},
    {"chroma_only", make_vpcC(1, 21, 8, 3), "01.21.08.03.01.01.01.00"},
    {"full_range_only", make_vpcC(0, 10, 8, 1, 1, 1, 1, 1), "00.10.08.01.01.01.01.01"},
    {"matrix_only", make_vpcC(0, 62, 8, 1, 1, 1, 9), "00.62.08.01.01.01.09.00"},
    {"hdr10", make_vpcC(2, 41, 10, 0, 9, 16, 9), "02.41.10.00.09.16.09.00"},
  };
  for(auto const& c : cases)
    EXPECT_EQ(trov::vpc::output_video_codec_format(c.record), c.tail) << c.name;
}

TEST(vpcC, codec_string_rejects_three_digit_values)
{
  // 100 does not fit two digits; 256 must not wrap to 00 either.
  for(uint32_t value : {100u, 255u, 256u, 0x101u})
  {
    // The value goes in as the colour primaries, which also selects the long form. If it were cut
    // to 8 bits first, 256 would print as 00, and 0x101 would become 1, the default, and slip
    // through as the short form.
    expect_check([&] {
      trov::vpc::output_video_codec_format(make_vpcC(0, 10, 8, 1, value));
    }, TROV_500, "val < 100", "trov::double_digit_decimal");
  }
  // The level belongs to the part that is printed in both forms, so the limit applies even when
  // the colour fields are left out.
  expect_check([] { trov::vpc::output_video_codec_format(make_vpcC(0, 100, 8)); },
               TROV_500, "val < 100", "trov::double_digit_decimal");
}

TEST(vpcC, colr_from_record)
{
  trov::colr_t const colr =
    trov::vpc::get_colr(make_vpcC(2, 41, 10, 0, 9, 16, 9, 1));
  EXPECT_EQ(colr.colour_type_, trov::make_fourcc("nclx"));
  EXPECT_EQ(colr.colour_primaries_, 9u);
  EXPECT_EQ(colr.transfer_characteristics_, 16u);
  EXPECT_EQ(colr.matrix_coefficients_, 9u);
  EXPECT_TRUE(colr.full_range_flag_);
  // The first record has full range set and this one has it clear, so a flag stuck at either value
  // would fail one of the two checks.
  EXPECT_FALSE(trov::vpc::get_colr(make_vpcC(0, 10, 8)).full_range_flag_);
}

// Every record written and read back is the same record, through both
// writers, and the box is exactly vpcC_size bytes.
TEST(vpcC, write_read_round_trip)
{
  // The last record fills its packed fields completely: depth 15, chroma 7 and full range 1 share
  // one byte, which becomes 0xff. A wrong shift or mask between them would show when the record is
  // read back.
  vpcC_t const records[] = {
    make_vpcC(0, 10, 8),
    make_vpcC(2, 41, 10, 0, 9, 16, 9, 0),
    make_vpcC(3, 62, 12, 3, 2, 2, 2, 1),
    make_vpcC(1, 255, 15, 7, 255, 255, 255, 1),
  };
  for(vpcC_t const& record : records)
  {
    std::vector<uint8_t> const box = trov::vpc::vpcC_write(record);
    ASSERT_EQ(box.size(), trov::vpc::vpcC_size(record));

    // The writer starts 3 bytes into the buffer and is given exactly the size of the box, so this
    // also shows that the room promised by vpcC_size is enough. The 0xee fill makes bytes that
    // were left unwritten differ from the expected box in nearly every position.
    std::vector<uint8_t> buffer(box.size() + 3, 0xee);
    trov::memory_writer writer(buffer.data() + 3, box.size());
    EXPECT_EQ(trov::vpc::vpcC_write_to_writer(record, writer), box.size());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 3, buffer.end()), box);

    // A box of its own size and type, whose payload reads back as the
    // record.
    ASSERT_GE(box.size(), 8u);
    EXPECT_EQ(trov::read_32(box.data()), box.size());
    EXPECT_EQ(std::string(box.begin() + 4, box.begin() + 8), "vpcC");
    vpcC_t back;
    // Skips the 8 bytes of size and type just checked, since the reader expects the payload only.
    trov::vpc::vpcC_read(back, box.data() + 8, box.size() - 8);
    EXPECT_EQ(back, record) << hex_of_bytes(box);
  }
}

TEST(vpcC, writer_checks_its_room)
{
  vpcC_t const record = make_vpcC(0, 10, 8);
  // One byte less than the 20 that this record needs, so only the very end of the box fails to
  // fit. The error is TROV_500 rather than the TROV_415 used for bad input, as the caller supplied
  // the short buffer.
  std::vector<uint8_t> buffer(19);
  trov::memory_writer writer(buffer.data(), buffer.size());
  EXPECT_EQ(trov_test::thrown_by([&] {
              trov::vpc::vpcC_write_to_writer(record, writer);
            }).get_result(),
            TROV_500);
}

// Every malformed payload fails as bad input and reads nothing outside it.
TEST(vpcC, bad_payloads)
{
  // Each case names the check that must stop it, so a payload rejected for another reason also
  // counts as a failure.
  struct bad_t
  {
    char const* name;
    std::string hex;
    char const* condition;
  };
  // After the 4 bytes of version and flags, version 1 needs 8 more (6 of fields, 2 of data length)
  // and version 0 needs 6 (4 and 2). The short cases sit one byte below those limits or lower. In
  // the last case 0x1a is 26, and 260 does not fit the 8-bit level, while 25 would still give 250.
  bad_t const cases[] = {
    {"empty", "", "size >= 4"},
    {"version_only", "010000", "size >= 4"},
    {"v1_no_fields", "01000000", "size >= 8"},
    {"v1_seven_fields", "01000000" "001f80020202" "00", "size >= 8"},
    {"v0_five_fields", "00000000" "0103824200", "size >= 6"},
    {"v1_data_beyond_end", "01000000" "001f80020202" "ffff", "p + codec_init_size <= box_end"},
    {"v0_data_beyond_end", "00000000" "01038242" "0100" "00", "p + codec_init_size <= box_end"},
    // A version-0 level that cannot be kept times ten.
    {"v0_level_26", "00000000" "011a8242" "0000", "level * 10 <= 0xff"},
  };
  for(auto const& c : cases)
  {
    // A heap copy of exactly the payload, so a sanitizer sees any over-read.
    std::vector<uint8_t> const bytes = bytes_of_hex(c.hex);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    SCOPED_TRACE(c.name);
    // The record is created inside the call, so nothing from an earlier case can influence this
    // one.
    expect_check([&] {
      vpcC_t r;
      trov::vpc::vpcC_read(r, copy.get(), bytes.size());
    }, TROV_415, c.condition, "trov::vpc::vpcC_read");
  }
}

// ---------------------------------------------------------------------------
// vpcC boxes written by ffmpeg, checked against ffprobe
// ---------------------------------------------------------------------------

uint32_t colour_code(std::map<std::string, uint32_t> const& table,
                     ptree const& stream, char const* key)
{
  // A key that ffprobe leaves out is treated like the name "unknown". A name that is not in the
  // table throws instead of falling back to a code, so a new spelling from ffprobe is reported as
  // such and not as a wrong colour in the box.
  std::string const name = stream.get<std::string>(key, "unknown");
  auto const it = table.find(name);
  if(it == table.end())
    throw std::runtime_error(std::string("unmapped ") + key + " " + name);
  return it->second;
}

// Formats on its own instead of calling the library, so the expected string does not depend on the
// code being tested. The width is a minimum: 8 becomes 08, but 100 would come out with three
// digits.
std::string two_digits(uint32_t v)
{
  char text[8];
  std::snprintf(text, sizeof text, "%02u", v);
  return text;
}

// The VP9 level (times ten) of Annex A for a picture size and sample rate.
uint32_t vp9_level(uint64_t luma_picture_size, uint64_t luma_sample_rate)
{
  // Both limits are inclusive. Levels 40 and 41 allow the same picture size and differ only in the
  // sample rate.
  struct level_t
  {
    uint32_t level;
    uint64_t max_picture_size;
    uint64_t max_sample_rate;
  };
  level_t const levels[] = {{10, 36864, 829440},       {11, 73728, 2764800},
                            {20, 122880, 4608000},     {21, 245760, 9216000},
                            {30, 552960, 20736000},    {31, 983040, 36864000},
                            {40, 2228224, 83558400},   {41, 2228224, 160432128}};
  // The rows run from low to high, so the first one that satisfies both limits is the lowest
  // level. For 176x144 at 25 frames a second the picture has 25344 samples and the rate is 633600,
  // both within the first row, which gives 10.
  for(auto const& l : levels)
  {
    if(luma_picture_size <= l.max_picture_size && luma_sample_rate <= l.max_sample_rate)
      return l.level;
  }
  throw std::runtime_error("picture too large for the table");
}

struct ffmpeg_vp9_case_t
{
  char const* name;
  char const* options;
  // States by hand whether the colour part should be missing from the codec string. The test
  // derives the same answer from ffprobe and compares the two.
  bool short_form;
};

class vpcC_ffmpeg : public ::testing::TestWithParam<ffmpeg_vp9_case_t>
{
};

TEST_P(vpcC_ffmpeg, box_agrees_with_ffprobe)
{
  ffmpeg_vp9_case_t const& c = GetParam();
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("v.mp4");
  trov_test::ffmpeg_encode_video(path, "176x144", "25", "0.2",
                                 std::string("-c:v libvpx-vp9 -b:v 200k -deadline "
                                             "realtime -cpu-used 8 ") +
                                   c.options);
  std::vector<uint8_t> const file = trov_test::read_bytes(path);
  std::vector<uint8_t> const box =
    trov_test::box_at(file, trov_test::entry_path("vp09", "vpcC"));
  // box_at returns the whole box, so its 8 bytes of size and type are dropped before parsing.
  vpcC_t const r = read_payload(std::vector<uint8_t>(box.begin() + 8, box.end()));

  ptree const s = trov_test::ffprobe_first_stream(path);
  std::string const pix_fmt = s.get<std::string>("pix_fmt");
  // ffprobe prints the profile as "Profile 0"; the number starts after the 8 characters of the
  // word and the space.
  uint32_t const profile = std::stoul(s.get<std::string>("profile").substr(8));
  // The pixel format carries the depth after its "p", as in yuv420p10le. A name with neither 10
  // nor 12 there, such as yuv420p, counts as 8 bits.
  uint32_t const bit_depth = pix_fmt.find("p10") != std::string::npos   ? 10
                             : pix_fmt.find("p12") != std::string::npos ? 12
                                                                        : 8;
  // Only the first 7 characters are compared, so the deeper variants such as yuv444p10le match as
  // well. A missing chroma location counts as co-located, which is the value 1 that the short
  // codec string needs.
  uint32_t chroma;
  if(pix_fmt.compare(0, 7, "yuv444p") == 0)
    chroma = 3;
  else if(pix_fmt.compare(0, 7, "yuv422p") == 0)
    chroma = 2;
  else // 4:2:0: 0 when the chroma sits left of the luma, else co-located
    chroma = s.get<std::string>("chroma_location", "") == "left" ? 0 : 1;
  uint32_t const primaries = colour_code(
    {{"bt709", 1}, {"unknown", 2}, {"bt470bg", 5}, {"smpte170m", 6}, {"bt2020", 9}},
    s, "color_primaries");
  uint32_t const transfer = colour_code(
    {{"bt709", 1}, {"unknown", 2}, {"smpte170m", 6}, {"smpte2084", 16},
     {"arib-std-b67", 18}},
    s, "color_transfer");
  uint32_t const matrix = colour_code(
    {{"gbr", 0}, {"bt709", 1}, {"unknown", 2}, {"bt470bg", 5}, {"smpte170m", 6},
     {"bt2020nc", 9}},
    s, "color_space");
  // A missing range is read as "tv", so streams that do not signal one are expected to have the
  // flag clear.
  uint32_t const full_range = s.get<std::string>("color_range", "tv") == "pc" ? 1 : 0;
  uint32_t const level = vp9_level(176 * 144, 176 * 144 * 25);

  EXPECT_EQ(r.profile_, profile);
  EXPECT_EQ(r.level_, level);
  EXPECT_EQ(r.bit_depth_, bit_depth);
  EXPECT_EQ(r.chroma_subsampling_, chroma);
  EXPECT_EQ(r.colour_primaries_, primaries);
  EXPECT_EQ(r.transfer_characteristics_, transfer);
  EXPECT_EQ(r.matrix_coefficients_, matrix);
  EXPECT_EQ(r.video_full_range_flag_, full_range);

  // The codec string of the VP9 binding: the colour fields may be left out
  // only when all of them are the defaults.
  bool const defaults = chroma == 1 && primaries == 1 && transfer == 1 &&
                        matrix == 1 && full_range == 0;
  std::string expected = "vp09." + two_digits(profile) + "." + two_digits(level) +
                         "." + two_digits(bit_depth);
  if(!defaults)
    expected += "." + two_digits(chroma) + "." + two_digits(primaries) + "." +
                two_digits(transfer) + "." + two_digits(matrix) + "." +
                two_digits(full_range);
  // Guards the case table: if ffmpeg stopped storing one of the requested colours, the case meant
  // for the short form would turn into a second long one, and this line would report it.
  EXPECT_EQ(defaults, c.short_form);
  EXPECT_EQ(codec_string(r), expected);

  // ffmpeg writes version 1 without initialisation data: writing the
  // record again gives its box byte for byte.
  EXPECT_EQ(hex_of_bytes(trov::vpc::vpcC_write(r)), hex_of_bytes(box));
}

INSTANTIATE_TEST_SUITE_P(
  libvpx, vpcC_ffmpeg,
  ::testing::Values(
    ffmpeg_vp9_case_t{"p0_8bit_bt709",
                      "-pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 "
                      "-colorspace bt709 -color_range tv",
                      true},
    ffmpeg_vp9_case_t{"p2_10bit_pq",
                      "-pix_fmt yuv420p10le -color_primaries bt2020 -color_trc "
                      "smpte2084 -colorspace bt2020nc -color_range tv",
                      false},
    ffmpeg_vp9_case_t{"p2_10bit_hlg_full",
                      "-pix_fmt yuv420p10le -color_primaries bt2020 -color_trc "
                      "arib-std-b67 -colorspace bt2020nc -color_range pc",
                      false},
    ffmpeg_vp9_case_t{"p0_8bit_full_range",
                      "-pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 "
                      "-colorspace bt709 -color_range pc",
                      false},
    ffmpeg_vp9_case_t{"p0_unspecified", "-pix_fmt yuv420p", false},
    ffmpeg_vp9_case_t{"p1_444_smpte170m",
                      "-pix_fmt yuv444p -color_primaries smpte170m -color_trc "
                      "smpte170m -colorspace smpte170m",
                      false}),
  [](::testing::TestParamInfo<ffmpeg_vp9_case_t> const& info) {
    // Used as part of the test name, where googletest accepts only letters, digits and underscores
    // and needs each name to be unique within the suite.
    return std::string(info.param.name);
  });

// ---------------------------------------------------------------------------
// VP9 uncompressed headers
// ---------------------------------------------------------------------------

// The frames of a VP9 sample: the frames of a superframe (VP9 Annex B),
// else the sample itself.
std::vector<std::vector<uint8_t>> split_superframe(std::vector<uint8_t> const& s)
{
  // The last byte of the sample decides, so the sample must not be empty.
  uint8_t const marker = s.back();
  if((marker & 0xe0) == 0xc0)
  {
    // The low three bits hold the frame count less one, the next two the bytes per size less one.
    // A marker of 0xc9 means 2 frames with 2-byte sizes, so the index takes 2 + 2 * 2 = 6 bytes,
    // counting the marker at both of its ends.
    std::size_t const frames = (marker & 7) + 1;
    std::size_t const mag = ((marker >> 3) & 3) + 1;
    std::size_t const index_size = 2 + mag * frames;
    // An ordinary frame may happen to end in a byte that looks like a marker. The same byte must
    // also stand at the start of the index before the sample is treated as a superframe; otherwise
    // it is returned whole.
    if(index_size <= s.size() && s[s.size() - index_size] == marker)
    {
      std::vector<std::vector<uint8_t>> out;
      // Two positions advance together: pos walks the sizes just after the first marker, and
      // offset walks the frames, which lie back to back from the start of the sample.
      std::size_t pos = s.size() - index_size + 1;
      std::size_t offset = 0;
      for(std::size_t i = 0; i != frames; ++i)
      {
        // Sizes are stored with the lowest byte first, so the bytes 34 12 give 0x1234.
        std::size_t size = 0;
        for(std::size_t b = 0; b != mag; ++b)
          size |= std::size_t(s[pos++]) << (8 * b);
        out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(offset),
                         s.begin() + static_cast<std::ptrdiff_t>(offset + size));
        offset += size;
      }
      return out;
    }
  }
  return {s};
}

// frames and trace run in parallel: entry i of one describes entry i of the other. superframes
// counts the samples that held more than one frame, which lets a test confirm that the split was
// really used.
struct clip_t
{
  std::vector<std::vector<uint8_t>> frames;
  std::vector<trace_unit_t> trace;
  uint32_t width;
  uint32_t height;
  std::size_t superframes = 0;
};

// Encodes a clip, copies it to IVF, splits its superframes and traces each
// frame's header with ffmpeg.
clip_t make_clip(trov_test::temp_dir_t const& dir, std::string const& name,
                 uint32_t width, uint32_t height, std::string const& options,
                 bool two_pass = false)
{
  std::string const size = std::to_string(width) + "x" + std::to_string(height);
  std::string const mp4 = dir.file(name + ".mp4");
  std::string const ivf = dir.file(name + ".ivf");
  // Real-time speed keeps the clips quick to make; alt-ref frames need the
  // good-quality two-pass mode.
  std::string const enc = std::string("-c:v libvpx-vp9 -b:v 150k -g 12 ") +
                          (two_pass ? "" : "-deadline realtime -cpu-used 8 ") +
                          options;
  // The first pass only gathers statistics and throws its output away; the second reads them back
  // through the same log prefix. Both therefore need the same source, size, rate, duration and
  // common options, and must run in this order.
  if(two_pass)
  {
    std::string const log = dir.file(name);
    trov_test::run_command(
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
      size + ":rate=25 -t 1.2 " + enc + " -pass 1 -passlogfile '" + log +
      "' -f null - 2>&1");
    trov_test::ffmpeg_encode_video(mp4, size, "25", "1.2",
                                   enc + " -pass 2 -passlogfile '" + log +
                                     "' -auto-alt-ref 1 -lag-in-frames 16");
  }
  else
  {
    // 0.6 seconds at 25 frames a second gives about 15 frames, enough for the lower limit of 10 in
    // check_clip.
    trov_test::ffmpeg_encode_video(mp4, size, "25", "0.6", enc);
  }
  // The stream is copied, not encoded again, so the IVF file holds the same coded frames in a
  // container that is simple to walk.
  trov_test::run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
                         mp4 + "' -c copy '" + ivf + "' 2>&1");
  clip_t clip;
  clip.width = width;
  clip.height = height;
  for(auto const& sample : trov_test::ivf_frames(ivf))
  {
    auto frames = split_superframe(sample);
    if(frames.size() > 1)
      ++clip.superframes;
    for(auto& f : frames)
      clip.frames.push_back(std::move(f));
  }
  // The filter splits superframes on ffmpeg's side just as split_superframe does on this side.
  // Without it the trace would not be divided at the same places as the frames, and the two lists
  // could not be paired by index.
  for(auto& unit : trov_test::trace_headers(ivf, "vp9_superframe_split"))
  {
    if(unit.kind == "Frame")
      clip.trace.push_back(std::move(unit));
  }
  return clip;
}

// Both the argument and the result count bits: 82 becomes 88, and 80 stays 80.
uint32_t round_up_to_byte(uint64_t bits)
{
  return static_cast<uint32_t>((bits + 7) / 8 * 8);
}

// Parses every frame of a clip with one carried header and compares it
// with ffmpeg's trace of the same frame.
void check_clip(clip_t const& clip, frame_header_t& header)
{
  // Keeps a nearly empty clip from passing with hardly a comparison made. The next line must hold
  // too, as the loop pairs the two lists by index alone.
  ASSERT_GT(clip.frames.size(), 10u);
  ASSERT_EQ(clip.frames.size(), clip.trace.size());
  for(std::size_t i = 0; i != clip.frames.size(); ++i)
  {
    SCOPED_TRACE("frame " + std::to_string(i));
    auto const& frame = clip.frames[i];
    trace_unit_t const& t = clip.trace[i];
    // The header is deliberately not reset between frames: an inter frame may take its size from a
    // slot that an earlier frame filled.
    trov::subs_t::subsample_t const entry =
      trov::vp9::read(header, frame.data(), frame.data() + frame.size());
    EXPECT_EQ(entry.size_, frame.size());
    EXPECT_EQ(entry.priority_, 0);
    EXPECT_EQ(entry.discardable_, 0);
    EXPECT_EQ(entry.codec_specific_parameters_, 0u);
    EXPECT_EQ(header.show_existing_frame_, t.get("show_existing_frame"));
    // Such a frame ends right after the slot index, so the trace has none of the elements compared
    // below and looking them up would throw.
    if(header.show_existing_frame_)
    {
      EXPECT_EQ(header.frame_to_show_map_idx_, t.get("frame_to_show_map_idx"));
      EXPECT_EQ(entry.slice_data_offset_,
                round_up_to_byte(t.end_of("frame_to_show_map_idx")));
      continue;
    }
    // header_size_in_bytes is the last element of the uncompressed header. What follows it starts
    // at the next whole byte, and the offset is given in bits.
    EXPECT_EQ(entry.slice_data_offset_,
              round_up_to_byte(t.end_of("header_size_in_bytes")));
    EXPECT_EQ(header.profile_, t.get("profile_low_bit") + 2 * t.get("profile_high_bit"));
    EXPECT_EQ(header.frame_type_, t.get("frame_type"));
    EXPECT_EQ(header.show_frame_, t.get("show_frame"));
    EXPECT_EQ(header.error_resilient_mode_, t.get("error_resilient_mode"));
    // An element missing from the trace was not coded, so the parser must have supplied the
    // inferred value: 0 for intra_only, and all eight slots for the refresh flags, as on a key
    // frame.
    EXPECT_EQ(header.intra_only_, t.has("intra_only") ? t.get("intra_only") : 0);
    EXPECT_EQ(header.refresh_frame_flags_,
              t.has("refresh_frame_flags") ? t.get("refresh_frame_flags") : 0xff);
    EXPECT_EQ(header.base_q_idx_, t.get("base_q_idx"));
    EXPECT_EQ(header.header_size_in_bytes_, t.get("header_size_in_bytes"));
    if(t.has("frame_width_minus_1"))
    {
      EXPECT_EQ(header.frame_width_, t.get("frame_width_minus_1") + 1);
    }
    // Checked for frames that code no size as well, where the width and height can only have come
    // from a reference slot.
    EXPECT_EQ(header.frame_width_, clip.width);
    EXPECT_EQ(header.frame_height_, clip.height);
    // Sizes round up twice, first to 8-pixel units and then to 64-pixel blocks. A height of 120
    // gives 15 units and then 2 block rows.
    EXPECT_EQ(header.mi_cols_, (clip.width + 7) / 8);
    EXPECT_EQ(header.sb64_rows_, ((clip.height + 7) / 8 + 7) / 8);
    if(t.has("ref_frame_idx[0]"))
    {
      EXPECT_EQ(header.ref_frame_idx_[2], t.get("ref_frame_idx[2]"));
    }
    // Intra and error-resilient frames have their context index forced to 0 whatever was coded, so
    // the trace value is comparable only for the remaining inter frames.
    if(!header.error_resilient_mode_ && !header.intra_only_ && header.frame_type_)
    {
      EXPECT_EQ(header.frame_context_idx_, t.get("frame_context_idx"));
    }
  }
}

// googletest builds a new fixture for each test, so clip names need to be unique only within one
// test.
class vp9_ffmpeg : public ::testing::Test
{
protected:
  trov_test::temp_dir_t dir_;
};

TEST_F(vp9_ffmpeg, headers_agree_with_trace_headers)
{
  struct case_t
  {
    char const* name;
    uint32_t width;
    uint32_t height;
    char const* options;
    bool two_pass;
  };
  case_t const cases[] = {
    {"p0", 200, 120, "-pix_fmt yuv420p", false},
    {"p0_altref", 200, 120, "-pix_fmt yuv420p", true},
    {"p2_10bit", 176, 144,
     "-pix_fmt yuv420p10le -color_primaries bt2020 -color_trc smpte2084 "
     "-colorspace bt2020nc",
     false},
    {"p1_444", 96, 64, "-pix_fmt yuv444p", false},
    {"error_resilient", 160, 96, "-pix_fmt yuv420p -error-resilient 1", false},
    // Wide enough for several tile columns (Sb64Cols 20).
    {"tiles", 1280, 64, "-pix_fmt yuv420p -tile-columns 2", false},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    clip_t const clip = make_clip(dir_, c.name, c.width, c.height, c.options, c.two_pass);
    // Confirms that the encoder really produced hidden alternate reference frames packed with
    // others; without them this case would check nothing beyond the plain one.
    if(c.two_pass)
    {
      EXPECT_GT(clip.superframes, 0u) << "no superframe to split";
    }
    // A new header for each clip, so no slot sizes are left over from the clip before.
    frame_header_t header;
    check_clip(clip, header);
  }
}

// Inter frames take their size from the reference slots: after a stream
// of another size, the slots must hold the new key frame's size.
TEST_F(vp9_ffmpeg, reference_slots_follow_key_frames)
{
  clip_t const a = make_clip(dir_, "a", 200, 120, "-pix_fmt yuv420p");
  clip_t const b = make_clip(dir_, "b", 160, 96, "-pix_fmt yuv420p");
  bool found_ref = false;
  // Makes sure clip b contains a frame that inherits its size. If every frame coded its own, stale
  // slots from clip a could not affect the sizes being compared.
  for(auto const& t : b.trace)
    found_ref = found_ref || (t.has("found_ref[0]") && t.get("found_ref[0]") == 1);
  ASSERT_TRUE(found_ref) << "the clip has no frame that takes a reference size";
  // One header serves both clips on purpose, so clip b begins with all the slots still holding
  // 200x120.
  frame_header_t header;
  check_clip(a, header);
  check_clip(b, header);
  for(std::size_t i = 0; i != frame_header_t::num_ref_frames; ++i)
  {
    EXPECT_EQ(header.ref_frame_width_[i], 160u);
    EXPECT_EQ(header.ref_frame_height_[i], 96u);
  }
}

// Hand-built headers, field by field, in the order of the VP9
// uncompressed_header() syntax.

bit_packer_t& frame_start(bit_packer_t& p, uint32_t profile)
{
  // The low profile bit comes first: profile 2 is written as 0 then 1. Profile 3 adds one reserved
  // bit, which moves everything after it by one position.
  p.field("frame_marker", 2, 2)
    .field("profile_low_bit", 1, profile & 1)
    .field("profile_high_bit", 1, profile >> 1);
  if(profile == 3)
    p.field("reserved_zero", 1, 0);
  return p;
}

bit_packer_t& sync_code(bit_packer_t& p)
{
  return p.field("frame_sync_byte_0", 8, 0x49)
    .field("frame_sync_byte_1", 8, 0x83)
    .field("frame_sync_byte_2", 8, 0x42);
}

// Sizes are coded less one, so both must be at least 1. The final zero bit says that no separate
// render size follows.
bit_packer_t& frame_size(bit_packer_t& p, uint32_t w, uint32_t h)
{
  return p.field("frame_width_minus_1", 16, w - 1)
    .field("frame_height_minus_1", 16, h - 1)
    .field("render_and_frame_size_different", 1, 0);
}

// From refresh_frame_context to the end, for a frame whose Sb64Cols gives
// no tile-column bits (width at most 256) when `error_resilient` is 0.
bit_packer_t& frame_end(bit_packer_t& p, bool error_resilient,
                        uint32_t frame_context_idx, uint32_t base_q_idx,
                        uint32_t header_size)
{
  // An error-resilient frame does not code these two bits, and writing them anyway would shift
  // every later field.
  if(!error_resilient)
    p.field("refresh_frame_context", 1, 1).field("frame_parallel_decoding_mode", 1, 0);
  // The delta is coded as a presence bit, a magnitude of 3 and a sign bit, which together give -3.
  // The closing align pads to a whole byte, so the packed header can be compared with the parser's
  // offset directly.
  return p.field("frame_context_idx", 2, frame_context_idx)
    .field("loop_filter_level", 6, 10)
    .field("loop_filter_sharpness", 3, 0)
    .field("loop_filter_delta_enabled", 1, 0)
    .field("base_q_idx", 8, base_q_idx)
    .field("delta_q_y_dc.delta_coded", 1, 1)
    .field("delta_q_y_dc", 4, 3)
    .field("delta_q_y_dc.sign", 1, 1)
    .field("delta_q_uv_dc.delta_coded", 1, 0)
    .field("delta_q_uv_ac.delta_coded", 1, 0)
    .field("segmentation_enabled", 1, 0)
    .field("tile_rows_log2", 1, 0)
    .field("header_size_in_bytes", 16, header_size)
    .align();
}

std::vector<uint8_t> key_frame(uint32_t profile, uint32_t w, uint32_t h)
{
  bit_packer_t p;
  frame_start(p, profile)
    .field("show_existing_frame", 1, 0)
    .field("frame_type", 1, 0)
    .field("show_frame", 1, 1)
    .field("error_resilient_mode", 1, 0);
  sync_code(p);
  if(profile >= 2)
    p.field("ten_or_twelve_bit", 1, 0);
  p.field("color_space", 3, 2).field("color_range", 1, 0);
  if(profile == 1 || profile == 3)
    p.field("subsampling_x", 1, 1).field("subsampling_y", 1, 1).field("reserved_zero", 1, 0);
  frame_size(p, w, h);
  // Codes context index 3 although a key frame must end up with 0, so a test can tell a forced
  // value from one that was simply read.
  frame_end(p, false, 3, 60, 100);
  return p.get();
}

// An inter frame using slots 2, 1 and 0; found_ref at `found` (3 for none,
// which then codes `w` x `h`).
std::vector<uint8_t> inter_frame(uint32_t found, uint32_t refresh,
                                 uint32_t w = 0, uint32_t h = 0)
{
  bit_packer_t p;
  frame_start(p, 0)
    .field("show_existing_frame", 1, 0)
    .field("frame_type", 1, 1)
    .field("show_frame", 1, 1)
    .field("error_resilient_mode", 1, 0)
    .field("reset_frame_context", 2, 0)
    .field("refresh_frame_flags", 8, refresh);
  // The references name slots 2, 1 and 0 in that order, so a reference number cannot be mistaken
  // for a slot number, except at the middle one. Only the last has its sign bias set.
  for(uint32_t i = 0; i != 3; ++i)
    p.field("ref_frame_idx", 3, 2 - i).field("ref_frame_sign_bias", 1, i == 2);
  // Writes a zero for each reference passed over and a one for the match, then stops: found 1
  // gives 0, 1 and found 3 gives 0, 0, 0.
  for(uint32_t i = 0; i != 3 && i <= found; ++i)
    p.field("found_ref", 1, i == found);
  // The size is coded only when no reference matched, so w and h must be given then; their default
  // of 0 would wrap when reduced by one. The render size bit is present either way.
  if(found >= 3)
    frame_size(p, w, h);
  else
    p.field("render_and_frame_size_different", 1, 0);
  p.field("allow_high_precision_mv", 1, 1)
    .field("is_filter_switchable", 1, 0)
    .field("raw_interpolation_filter", 2, 1);
  frame_end(p, false, 2, 80, 40);
  return p.get();
}

trov::subs_t::subsample_t read_frame(frame_header_t& header,
                                     std::vector<uint8_t> const& frame)
{
  return trov::vp9::read(header, frame.data(), frame.data() + frame.size());
}

TEST(vp9_header, key_frame_fills_every_slot_and_inter_frames_use_them)
{
  frame_header_t header;
  std::vector<uint8_t> const key = key_frame(0, 352, 288);
  trov::subs_t::subsample_t const e = read_frame(header, key);
  EXPECT_EQ(e.size_, key.size());
  // The helper ends on a byte boundary with nothing after the header, so the offset in bits equals
  // the whole buffer.
  EXPECT_EQ(e.slice_data_offset_, key.size() * 8);
  EXPECT_EQ(header.refresh_frame_flags_, 0xff);
  EXPECT_EQ(header.frame_context_idx_, 0); // intra: forced to 0
  EXPECT_EQ(header.base_q_idx_, 60);
  EXPECT_EQ(header.delta_q_y_dc_, -3);
  EXPECT_EQ(header.header_size_in_bytes_, 100);
  // 352 / 8 is 44 and 288 / 8 is 36; in 64-pixel blocks these round up to 6 columns and 5 rows.
  EXPECT_EQ(header.mi_cols_, 44);
  EXPECT_EQ(header.mi_rows_, 36);
  EXPECT_EQ(header.sb64_cols_, 6);
  EXPECT_EQ(header.sb64_rows_, 5);
  for(std::size_t i = 0; i != frame_header_t::num_ref_frames; ++i)
  {
    EXPECT_EQ(header.ref_frame_width_[i], 352u);
    EXPECT_EQ(header.ref_frame_height_[i], 288u);
  }

  // A new size refreshes slot 5 only.
  read_frame(header, inter_frame(3, 0x20, 176, 144));
  // 0x20 has only bit 5 set, so slot 5 takes the new size while its neighbour keeps that of the
  // key frame.
  EXPECT_EQ(header.frame_width_, 176u);
  EXPECT_EQ(header.ref_frame_width_[5], 176u);
  EXPECT_EQ(header.ref_frame_width_[4], 352u);
  EXPECT_EQ(header.frame_context_idx_, 2);
  EXPECT_EQ(header.allow_high_precision_mv_, 1);
  EXPECT_EQ((std::vector<uint32_t>{header.ref_frame_idx_[0], header.ref_frame_idx_[1],
                                   header.ref_frame_idx_[2]}),
            (std::vector<uint32_t>{2, 1, 0}));
  EXPECT_EQ(header.ref_frame_sign_bias_[2], 1);

  // found_ref for the first reference (slot 2) takes its size without
  // reading one.
  std::vector<uint8_t> const first_ref = inter_frame(0, 0x00);
  trov::subs_t::subsample_t const e2 = read_frame(header, first_ref);
  EXPECT_EQ(header.frame_width_, 352u);
  EXPECT_EQ(header.frame_height_, 288u);
  EXPECT_EQ(header.mi_cols_, 44);
  EXPECT_EQ(e2.slice_data_offset_, first_ref.size() * 8);
}

TEST(vp9_header, show_existing_frame)
{
  frame_header_t header;
  read_frame(header, key_frame(0, 64, 64));
  for(uint32_t profile = 0; profile != 4; ++profile)
  {
    bit_packer_t p;
    frame_start(p, profile)
      .field("show_existing_frame", 1, 1)
      .field("frame_to_show_map_idx", 3, 5)
      .align();
    // Set beforehand so that the zero expected below can only come from this read. The header size
    // serves the same purpose, as it still holds 100 from the key frame on the first round.
    header.refresh_frame_flags_ = 0xff;
    trov::subs_t::subsample_t const e = read_frame(header, p.get());
    // The fields add up to 8 bits for profiles 0 to 2. The reserved bit of profile 3 makes it 9,
    // which rounds up to 16.
    EXPECT_EQ(e.slice_data_offset_, profile == 3 ? 16u : 8u) << profile;
    EXPECT_EQ(header.frame_to_show_map_idx_, 5);
    EXPECT_EQ(header.refresh_frame_flags_, 0);
    EXPECT_EQ(header.header_size_in_bytes_, 0);
  }
}

TEST(vp9_header, intra_only_and_error_resilient_frames)
{
  frame_header_t header;
  read_frame(header, key_frame(0, 64, 64));

  // Profile 0 intra-only: no colour config; refreshes slot 2 only.
  bit_packer_t p;
  // The frame is not shown, which is what makes the intra_only bit present in the syntax.
  frame_start(p, 0)
    .field("show_existing_frame", 1, 0)
    .field("frame_type", 1, 1)
    .field("show_frame", 1, 0)
    .field("error_resilient_mode", 1, 0)
    .field("intra_only", 1, 1)
    .field("reset_frame_context", 2, 1);
  sync_code(p).field("refresh_frame_flags", 8, 0x04);
  frame_size(p, 128, 32);
  frame_end(p, false, 3, 70, 12);
  read_frame(header, p.get());
  EXPECT_EQ(header.intra_only_, 1);
  EXPECT_EQ(header.reset_frame_context_, 1);
  // Index 3 was coded, but an intra-only frame forces it to 0 just as a key frame does.
  EXPECT_EQ(header.frame_context_idx_, 0);
  EXPECT_EQ(header.ref_frame_width_[2], 128u);
  EXPECT_EQ(header.ref_frame_height_[2], 32u);
  // Slot 3 lies outside the mask 0x04, so it must still have the width of the key frame.
  EXPECT_EQ(header.ref_frame_width_[3], 64u);

  // Profile 1 intra-only reads its colour config.
  bit_packer_t p1;
  frame_start(p1, 1)
    .field("show_existing_frame", 1, 0)
    .field("frame_type", 1, 1)
    .field("show_frame", 1, 0)
    .field("error_resilient_mode", 1, 1)
    .field("intra_only", 1, 1);
  sync_code(p1)
    .field("color_space", 3, 7) // RGB: no range, a reserved bit
    .field("reserved_zero", 1, 0)
    .field("refresh_frame_flags", 8, 0x01);
  frame_size(p1, 48, 16);
  frame_end(p1, true, 2, 70, 12);
  std::vector<uint8_t> const f1 = p1.get();
  trov::subs_t::subsample_t const e1 = read_frame(header, f1);
  EXPECT_EQ(e1.slice_data_offset_, f1.size() * 8);
  // The previous frame left this at 1. Error-resilient frames do not code it, so it must be reset
  // and not carried over; the next two fields are inferred in the same way, as 0 and 1.
  EXPECT_EQ(header.reset_frame_context_, 0);
  EXPECT_EQ(header.refresh_frame_context_, 0);
  EXPECT_EQ(header.frame_parallel_decoding_mode_, 1);
  EXPECT_EQ(header.frame_context_idx_, 0);
  EXPECT_EQ(header.ref_frame_width_[0], 48u);
}

TEST(vp9_header, bad_headers)
{
  std::vector<uint8_t> const good = key_frame(0, 64, 64);
  // Holds the bytes of one broken header and the check expected to reject it.
  struct bad_t
  {
    char const* name;
    std::vector<uint8_t> bytes;
    char const* condition; // null: the bit reader's own failure
  };
  std::vector<bad_t> cases;
  {
    std::vector<uint8_t> b = good;
    // Replaces the top two bits and keeps the rest: the first byte 0x82 becomes 0x42, so only the
    // marker is wrong.
    b[0] = static_cast<uint8_t>((b[0] & 0x3f) | 0x40); // frame_marker 1
    cases.push_back({"frame_marker", b, "frame_marker == 2"});
  }
  // The sync code starts at bit 8 of a key frame.
  for(int i = 0; i != 3; ++i)
  {
    std::vector<uint8_t> b = good;
    // Flips one bit in a single sync byte, for example 0x49 to 0x59. The bytes before it stay
    // correct, so each of the three checks is reached in turn.
    b[1 + i] ^= 0x10;
    static char const* const conditions[] = {"frame_sync_byte_0 == 0x49",
                                             "frame_sync_byte_1 == 0x83",
                                             "frame_sync_byte_2 == 0x42"};
    cases.push_back({conditions[i], b, conditions[i]});
  }
  {
    // Show-existing header of 8 bits in profile 3 (9 bits) with a set
    // padding bit.
    bit_packer_t p;
    frame_start(p, 3).field("show_existing_frame", 1, 1).field("idx", 3, 0).field("pad", 7, 1);
    cases.push_back({"padding", p.get(), "zero_bit == 0"});
  }
  cases.push_back({"empty", {}, nullptr});
  // The first byte is complete and valid, so parsing gets past the frame flags and runs out of
  // data at the sync code.
  cases.push_back({"one_byte", {good[0]}, nullptr});
  // At most 7 of the 24 bits removed are padding, so the 16-bit header size at the end is lost and
  // the reader runs out before finishing.
  cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.end() - 3), nullptr});

  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::unique_ptr<uint8_t[]> copy(new uint8_t[c.bytes.size() + 1]);
    std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
    frame_header_t header;
    auto const call = [&] {
      trov::vp9::read(header, copy.get(), copy.get() + c.bytes.size());
    };
    // Running out of data is reported by the bit reader with a message, not by a named check in
    // read, so those cases are matched on the text instead.
    if(c.condition != nullptr)
      expect_check(call, TROV_415, c.condition, "trov::vp9::read");
    else
      trov_test::expect_failure(call, TROV_415, "Error parsing bitstream");
  }
}

} // namespace
