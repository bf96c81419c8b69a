// The stream builders fed units directly: clear and protected (CA system
// 0x4B13) AAC and AVC, SCTE-35 sections, conditional access elsewhere.

#include "input/mpegts_stream.h"

#include "codec/avc_util.h"
#include "core/mp4_util.h"
#include "metadata/scte35_model.h"
#include "metadata/scte35_section.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/scheme_id.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trov_test {
namespace {

using bytes_t = std::vector<uint8_t>;
using trov::mp4_stream_t;
using trov::NOPTS_VALUE;

// Copies the bytes into a new bucket chain owned by the returned pointer, the form in which
// on_sample and on_ca_data take their input.
trov::unique_buckets_ptr buckets_of(bytes_t const& bytes)
{
  trov::unique_buckets_ptr buckets = trov::buckets_create();
  trov::bucket_writer writer(buckets.get(), 0);
  writer.write_vector(bytes);
  return buckets;
}

// Makes an empty stream for one stream type. The PID goes into the track ID, and the CA tests rely
// on it: a CA unit made for PID 0x101 reaches a stream with the default pid, one for 0x100 does
// not.
std::shared_ptr<mp4_stream_t> stream_of(uint32_t stream_type, uint32_t pid = 0x101)
{
  auto stream = trov::create_mp4_stream(stream_type, trov::sample_t(), nullptr);
  stream->trak_.tkhd_.track_id_ = pid;
  // AAC (0x0F) keeps its own timescale, which adts_frames_become_samples expects to be the 48000
  // of the frame's header; the other types count 90 kHz ticks.
  if(stream_type != 0x0F)
    stream->trak_.mdia_.mdhd_.timescale_ = 90000;
  return stream;
}

// Hands one whole unit to the stream. The buckets are a temporary and are released when the
// statement ends, so media_of and aux_of read back from the stream's own buffers.
void feed(mp4_stream_t& stream, bytes_t const& unit, uint64_t dts = 90000, int32_t cto = 0)
{
  stream.on_sample(dts, cto, buckets_of(unit).get(), 0, 188);
}

void feed_ca(mp4_stream_t& stream, bytes_t const& unit, uint32_t ca_system = 0x4B13)
{
  stream.on_ca_data(ca_system, NOPTS_VALUE, 0, buckets_of(unit).get(), 0, 188);
}

// The media bytes of sample n.
std::string media_of(mp4_stream_t& stream, std::size_t n)
{
  // No bounds check: n must be below the number of samples, so tests check the count or feed a
  // unit that succeeds first.
  trov::sample_t const& s = *(stream.fragment_samples_.begin() + long(n));
  uint8_t const* p =
    trov::buckets_flatten_range(stream.fragment_samples_.data_.get(), s.pos_, s.size_);
  return hex_of_bytes(p, s.size_);
}

// The auxiliary data of sample n as hex: for a protected sample its IV, a 16-bit pair count, then
// per pair 16 bits of clear and 32 bits of protected byte count.
std::string aux_of(mp4_stream_t& stream, std::size_t n)
{
  trov::sample_t const& s = *(stream.fragment_samples_.begin() + long(n));
  uint8_t const* p =
    trov::buckets_flatten_range(stream.fragment_samples_.aux_data_.get(), s.aux_pos_, s.aux_size_);
  return hex_of_bytes(p, s.aux_size_);
}

// A 48 kHz mono ADTS frame of `frame_length` bytes, with CRC bytes when
// `crc`.
bytes_t adts_frame(uint32_t frame_length, bool crc = false)
{
  // The 13-bit frame length counts the header too and is spread over three bytes: 400 gives 0x40,
  // 0x32, 0x1f. The low bit of the second byte is 1 when no CRC follows, and 0x4c with the 0x40 of
  // the next byte says AAC LC, 48 kHz, one channel.
  bytes_t frame = {0xff, uint8_t(crc ? 0xf0 : 0xf1), 0x4c, uint8_t(0x40 | (frame_length >> 11)),
                   uint8_t(frame_length >> 3), uint8_t((frame_length & 7) << 5 | 0x1f), 0xfc};
  // The payload is filler, and so are the two CRC bytes, which are not a computed checksum. A
  // frame_length below 7 would cut the header itself.
  frame.resize(frame_length, 0x21);
  return frame;
}

TEST(mpegts_stream, adts_frames_become_samples)
{
  for(bool crc : {false, true})
  {
    auto aac = stream_of(0x0F);
    feed(*aac, adts_frame(400, crc), 48000);
    ASSERT_EQ(aac->fragment_samples_.size(), 1u);
    // The stored sample leaves out the header: 400 - 7 = 393 bytes, or 400 - 9 = 391 when two CRC
    // bytes follow it.
    EXPECT_EQ(aac->fragment_samples_.begin()->size_, crc ? 391u : 393u);
    EXPECT_EQ(aac->fragment_samples_.begin()->dts_, 48000u);
    EXPECT_EQ(aac->fragment_samples_.begin()->flags_, 0x02800040u);
    EXPECT_EQ(aac->trak_.mdia_.mdhd_.timescale_, 48000u);
    // The AudioSpecificConfig derived from the header: 0x1188 is object type 2 (5 bits), frequency
    // index 3 (4 bits) and channel configuration 1 (4 bits), then zero bits.
    EXPECT_EQ(hex_of_bytes(aac->sample_entry_->codec_config_), "1188");
  }
}

struct unit_failure_t
{
  // Becomes the suffix of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
  char const* name;
  uint32_t stream_type;
  bytes_t unit;
  uint64_t dts;
  trov_result code;
  char const* text;
};

// A fixture of its own, since googletest does not let TEST_P share the suite name mpegts_stream
// with the plain TESTs.
class mpegts_stream_damage : public testing::TestWithParam<unit_failure_t>
{
};

TEST_P(mpegts_stream_damage, fails)
{
  unit_failure_t const& c = GetParam();
  auto stream = stream_of(c.stream_type);
  expect_failure_containing([&] { feed(*stream, c.unit, c.dts); }, c.code, c.text);
}

// Shortens the frame but leaves its header alone: adts_frame(40) cut to 20 still announces 40
// bytes.
bytes_t cut(bytes_t frame, std::size_t size)
{
  frame.resize(size);
  return frame;
}

// Adds one byte that the header's length does not count, too little to be another ADTS header.
bytes_t with_garbage(bytes_t frame)
{
  frame.push_back(0x00);
  return frame;
}

// The hex rows announce more or less than they hold: 00000009 promises nine bytes where two
// follow, and in 00FC30FF00 the section after the leading pointer byte has a section_length of
// 0xFF with one byte left. Sections must come without a timestamp, so just the row that tests this
// rule gives the 0x86 stream one.
INSTANTIATE_TEST_SUITE_P(
  units, mpegts_stream_damage,
  testing::Values(
    unit_failure_t{"adts_6_bytes", 0x0F, bytes_t(6, 0xff), 0, TROV_415, "Missing ADTS header"},
    unit_failure_t{"adts_garbage", 0x0F, with_garbage(adts_frame(7)), 0, TROV_415,
                   "Garbage following AAC data"},
    unit_failure_t{"adts_short", 0x0F, cut(adts_frame(40), 20),
                   0, TROV_415, "Missing ADTS data"},
    unit_failure_t{"no_timestamp", 0x81, {0x0b, 0x77}, NOPTS_VALUE, TROV_415,
                   "dts != NOPTS_VALUE"},
    unit_failure_t{"nal_length_0", 0x1B, bytes_of_hex("0000000065"), 0, TROV_INVALID_NAL_SIZE,
                   "TROV_INVALID_NAL_SIZE"},
    unit_failure_t{"nal_past_unit", 0x1B, bytes_of_hex("0000000965AA"), 0, TROV_415,
                   "Unexpected EOF"},
    unit_failure_t{"scte35_with_timestamp", 0x86, bytes_of_hex("00FC3000"), 90000, TROV_415,
                   "dts == NOPTS_VALUE"},
    unit_failure_t{"scte35_past_unit", 0x86, bytes_of_hex("00FC30FF00"), NOPTS_VALUE, TROV_415,
                   "Invalid splice_info_section length"}),
  [](testing::TestParamInfo<unit_failure_t> const& info) { return std::string(info.param.name); });

// The SPS and PPS of a 160x120 Baseline stream that libx264 made.
bytes_t const sps = bytes_of_hex("6742c00bd902847e5c0440000003004000000c83c50a92");
bytes_t const pps = bytes_of_hex("68cb83cb20");

// Puts a four-byte big-endian length before each NAL unit, so {0x41, 0x9a} becomes 00000002419a.
// This is the form the clear AVC tests feed; protected_avc_units feeds start codes instead.
bytes_t length_prefixed(std::vector<bytes_t> const& nals)
{
  bytes_t unit;
  for(bytes_t const& nal : nals)
  {
    uint32_t const n = uint32_t(nal.size());
    unit.insert(unit.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    unit.insert(unit.end(), nal.begin(), nal.end());
  }
  return unit;
}

TEST(mpegts_stream, avc_parameter_sets_go_into_the_entry)
{
  auto avc = stream_of(0x1B);
  feed(*avc, length_prefixed({{0x09, 0xf0}, sps, pps, {0x65, 0x88, 0x84}}), 3600, 3003);
  // The second SPS is a four-byte stub with another profile (0x64). It must neither replace the
  // first one nor stay in the sample, which keeps just the slice, as the access unit delimiter is
  // dropped too.
  feed(*avc, length_prefixed({{0x09, 0xf0}, {0x67, 0x64, 0x00, 0x1f}, {0x41, 0x9a}}), 7200);
  ASSERT_EQ(avc->fragment_samples_.size(), 2u);
  EXPECT_EQ(media_of(*avc, 0), "00000003658884");
  EXPECT_EQ(avc->fragment_samples_.begin()->flags_, 0x02400040u);
  EXPECT_EQ(avc->fragment_samples_.begin()->cto_, 3003);
  EXPECT_EQ(media_of(*avc, 1), "00000002419a");
  EXPECT_EQ((avc->fragment_samples_.begin() + 1)->flags_, 0x010100C0u);
  auto const& entry = static_cast<trov::video_sample_entry_t const&>(*avc->sample_entry_);
  ASSERT_TRUE(entry.avcC_);
  // The first parameter sets stay.
  ASSERT_EQ(entry.avcC_->sps_.size(), 1u);
  EXPECT_EQ(entry.avcC_->profile_, 0x42);
  EXPECT_EQ(entry.width_, 160);
  EXPECT_EQ(entry.height_, 120);
  // Track header sizes are 16.16 fixed point, hence the shift.
  EXPECT_EQ(avc->trak_.tkhd_.height_, 120u << 16);
}

TEST(mpegts_stream, scte35_sections_become_emsg_samples)
{
  trov::scte::splice_info_section_t model;
  model.time_signal_ = std::make_shared<trov::scte::time_signal_t>();
  model.time_signal_->opt_splice_time_ = trov::scte::splice_time_t{900000};
  // A pointer_field of 0: the section starts at the very next byte.
  bytes_t unit = {0x00};
  bytes_t const section = trov::scte::to_bin(model);
  unit.insert(unit.end(), section.begin(), section.end());

  auto scte35 = stream_of(0x86);
  // The unit has no timestamp, so the sample's time of 900000 can come only from the splice time
  // inside the section.
  feed(*scte35, unit, NOPTS_VALUE);
  ASSERT_EQ(scte35->fragment_samples_.size(), 1u);
  trov::sample_t const& sample = *scte35->fragment_samples_.begin();
  EXPECT_EQ(sample.dts_, 900000u);
  EXPECT_EQ(sample.duration_, 1u);
  // A version-1 emsg box.
  EXPECT_EQ(media_of(*scte35, 0).substr(8, 10), "656d736701");
  auto const& urim = static_cast<trov::uri_meta_sample_entry_t const&>(*scte35->sample_entry_);
  EXPECT_EQ(urim.uri_, trov::emsg_samples_scheme);
  EXPECT_EQ(scte35->trak_.udta_.kinds_.count(
              trov::scheme_id_value_pair_t("urn:scte:scte35:2013:bin", "")),
            1u);
}

// A CA unit for `pid` with 8-byte IVs and one record per pair list.
bytes_t ca_unit(uint32_t pid, std::vector<std::vector<std::pair<uint16_t, uint32_t>>> const& records)
{
  // The 13-bit PID sits below three set bits, so 0x101 is written as e1 01. The last byte is the
  // IV size, which must agree with the eight IV bytes written per record.
  bytes_t unit = {0x00, 0x00, uint8_t(0xe0 | (pid >> 8)), uint8_t(pid), 0x00, 0x00, 0x01, 0x08};
  unit.insert(unit.end(), 16, 0x11); // KID
  unit.push_back(uint8_t(records.size()));
  for(auto const& pairs : records)
  {
    unit.insert(unit.end(), 5, 0x00);
    unit.insert(unit.end(), 8, 0x22); // IV
    unit.push_back(0x00);
    // Record and pair counts are single bytes, so neither list may exceed 255 entries. Each pair
    // takes six big-endian bytes: {7, 393} becomes 0007 00000189.
    unit.push_back(uint8_t(pairs.size()));
    for(auto const& pair : pairs)
      unit.insert(unit.end(), {uint8_t(pair.first >> 8), uint8_t(pair.first),
                               uint8_t(pair.second >> 24), uint8_t(pair.second >> 16),
                               uint8_t(pair.second >> 8), uint8_t(pair.second)});
  }
  return unit;
}

TEST(mpegts_stream, protected_adts_frames)
{
  auto aac = stream_of(0x0F);
  // Another stream's unit changes nothing.
  feed_ca(*aac, ca_unit(0x100, {{{7, 393}}}));
  EXPECT_TRUE(aac->sample_entry_->sinfs_.empty());

  // Two records for three frames. The first fits; the second gives 9 clear bytes where the header
  // of a frame without CRC has 7, and is refused; the third frame finds no record left, which
  // shows that the refused frame used up its own. The sample entry turns to enca before any frame
  // arrives.
  feed_ca(*aac, ca_unit(0x101, {{{7, 393}}, {{9, 391}}}));
  EXPECT_EQ(trov::fourcc_to_string(aac->sample_entry_->fourcc_), "enca");
  feed(*aac, adts_frame(400));
  // The header leaves the clear bytes: IV, one pair (0, 393).
  EXPECT_EQ(aux_of(*aac, 0), "2222222222222222" "0001" "0000" "00000189");
  expect_failure_containing([&] { feed(*aac, adts_frame(400)); }, TROV_415,
                            "ADTS header must be in the clear");
  expect_failure_containing([&] { feed(*aac, adts_frame(400)); }, TROV_415,
                            "sample count mismatch");
}

// The record of a protected frame must describe the frame's bytes: the
// stored frame (without its header) is what the output decrypts.
TEST(mpegts_stream, protected_adts_records_cover_their_frames)
{
  struct row_t
  {
    char const* name;
    std::vector<std::pair<uint16_t, uint32_t>> pairs;
    bool fits;
  };
  // The pairs must add up to the 400 bytes of the frame, header included: 7 + 100 + 10 + 283 fits,
  // while 7 + 392 is one byte short and 7 + 393 + 0 + 1 one too many.
  row_t const rows[] = {
    {"exact", {{7, 393}}, true},
    {"two pairs", {{7, 100}, {10, 283}}, true},
    {"past the frame", {{7, 0x4d64}}, false},
    {"short of the frame", {{7, 392}}, false},
    {"past the frame by a later pair", {{7, 393}, {0, 1}}, false},
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.name);
    // A new stream per row, so that records or a failure of one row cannot affect the next.
    auto aac = stream_of(0x0F);
    feed_ca(*aac, ca_unit(0x101, {row.pairs}));
    if(row.fits)
    {
      feed(*aac, adts_frame(400));
      EXPECT_EQ(aac->fragment_samples_.size(), 1u);
    }
    else
      expect_failure_containing([&] { feed(*aac, adts_frame(400)); }, TROV_415,
                                "Subsamples do not cover the sample");
  }
}

TEST(mpegts_stream, protected_avc_units)
{
  auto avc = stream_of(0x1B);
  // Clear: start code, AUD, start code and four bytes of slice; then three
  // protected bytes.
  feed_ca(*avc, ca_unit(0x101, {{{14, 3}}}));
  bytes_t const unit = bytes_of_hex("00000001" "09F0" "00000001" "65AABBCC" "DDEEFF");
  feed(*avc, unit);
  EXPECT_EQ(media_of(*avc, 0), "00000007" "65aabbccddeeff");
  // Dropping the delimiter and its start code takes 6 of the 14 clear bytes, leaving 8: the
  // four-byte length that replaces the slice's start code and four bytes of slice.
  EXPECT_EQ(aux_of(*avc, 0), "2222222222222222" "0001" "0008" "00000003");
  EXPECT_EQ(avc->fragment_samples_.begin()->flags_, 0x02400040u);
}

TEST(mpegts_stream, ca_data_elsewhere_and_short_units)
{
  auto ac3 = stream_of(0x81);
  expect_failure_containing([&] { feed_ca(*ac3, ca_unit(0x101, {})); }, TROV_NOT_IMPLEMENTED,
                            "TROV_NOT_IMPLEMENTED");
  auto aac = stream_of(0x0F);
  bytes_t unit = ca_unit(0x101, {{{7, 393}}});
  // Cuts the only six-byte pair in half while the counts still announce it.
  unit.resize(unit.size() - 3);
  expect_failure_containing([&] { feed_ca(*aac, unit); }, TROV_415,
                            "CA data unit shorter than its records");
  expect_failure_containing([&] { feed_ca(*aac, ca_unit(0x101, {}), 0x0B00); },
                            TROV_NOT_IMPLEMENTED, "TROV_NOT_IMPLEMENTED");
}

} // namespace
} // namespace trov_test
