/*
 * Checks the MPEG-2 video header parser on units packed bit by bit here and on streams that ffmpeg
 * encodes. Builders turn a struct of field values into bytes, so a test changes just the fields it
 * is about and hands the result to a unit_reader_t. A sequence header has to be read before its
 * extension, because read_sequence_extension completes the sizes, bit rate and buffer size inside
 * the header record. The parser gets one start-code unit at a time and is expected to use it up,
 * stuffing included. The ffmpeg half compares the same records with ffprobe and with a trace of
 * the raw fields.
 */
#include "codec/mp2_util.h"

#include "codec/codec_test_media.h"
#include "codec/video_config_test_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using trov::bitstream_t;
using trov::mp2::sequence_extension_t;
using trov::mp2::sequence_header_t;
using namespace trov_test;

// The start-code units of an elementary stream: each from its start code
// up to where the next one begins.
std::vector<std::vector<uint8_t>> start_code_units(std::vector<uint8_t> const& es)
{
  std::vector<std::size_t> starts;
  // The bound is written as i + 3 < size() so that a short or empty stream cannot wrap below zero.
  // A prefix counts only if its code byte follows. In 00 00 00 01 the match is at the second zero,
  // so the first one stays at the end of the unit before.
  for(std::size_t i = 0; i + 3 < es.size(); ++i)
  {
    if(es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1)
      starts.push_back(i);
  }
  // The end of the stream closes the last unit. If no start code was found this is the sole entry
  // and the loop below makes no units. Bytes ahead of the first start code belong to no unit and
  // are dropped.
  starts.push_back(es.size());
  std::vector<std::vector<uint8_t>> units;
  for(std::size_t i = 0; i + 1 < starts.size(); ++i)
    units.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                       es.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]));
  return units;
}

// A bit reader over a byte vector (kept on the heap at its exact size, so
// that a sanitizer sees any read past it).
struct unit_reader_t
{
  // The bytes are copied, so a temporary may be passed in. The reader's end comes from
  // bytes.size().
  explicit unit_reader_t(std::vector<uint8_t> const& bytes)
    : data_(new uint8_t[bytes.size() + 1]), is_(data_.get(), data_.get() + bytes.size())
  {
    std::copy(bytes.begin(), bytes.end(), data_.get());
  }

  // Must stay declared ahead of is_: members are initialised in declaration order, and is_ takes
  // its pointers from this one.
  std::unique_ptr<uint8_t[]> data_;
  bitstream_t is_;
};

// A sequence header (ISO/IEC 13818-2 6.2.2.1), field by field.
struct header_fields_t
{
  // The defaults form a header that parses, which the tests use as their good unit.
  uint32_t horizontal_size_value = 720;
  uint32_t vertical_size_value = 576;
  uint32_t aspect_ratio_information = 3;
  uint32_t frame_rate_code = 3;
  uint32_t bit_rate_value = 0x3ffff;
  uint32_t marker_bit = 1;
  uint32_t vbv_buffer_size_value = 112;
  uint32_t constrained_parameters_flag = 0;
  // Each flag sets the load bit and also adds the 64 matrix bytes, so the bit and the data cannot
  // disagree.
  bool intra_matrix = false;
  bool non_intra_matrix = false;
};

// Without matrices the fields add up to 96 bits, or 12 bytes. An intra matrix follows its load bit
// directly, at bit 95, so its entries straddle byte boundaries. The second load bit then completes
// the byte again: 95 + 512 + 1 = 608 bits.
std::vector<uint8_t> sequence_header(header_fields_t const& f)
{
  bit_packer_t p;
  p.field("sequence_header_code", 32, 0x1b3)
    .field("horizontal_size_value", 12, f.horizontal_size_value)
    .field("vertical_size_value", 12, f.vertical_size_value)
    .field("aspect_ratio_information", 4, f.aspect_ratio_information)
    .field("frame_rate_code", 4, f.frame_rate_code)
    .field("bit_rate_value", 18, f.bit_rate_value)
    .field("marker_bit", 1, f.marker_bit)
    .field("vbv_buffer_size_value", 10, f.vbv_buffer_size_value)
    .field("constrained_parameters_flag", 1, f.constrained_parameters_flag)
    .field("load_intra_quantiser_matrix", 1, f.intra_matrix);
  // The matrices hold 1 in every entry, so that a missed skip reads ones.
  if(f.intra_matrix)
    for(int i = 0; i != 64; ++i)
      p.field("intra_quantiser_matrix", 8, 0xff);
  p.field("load_non_intra_quantiser_matrix", 1, f.non_intra_matrix);
  if(f.non_intra_matrix)
    for(int i = 0; i != 64; ++i)
      p.field("non_intra_quantiser_matrix", 8, 0xff);
  return p.align().get();
}

// A sequence extension (ISO/IEC 13818-2 6.2.2.3), field by field.
struct extension_fields_t
{
  uint32_t extension_start_code_identifier = 1;
  // Bits 4 to 6 hold the profile and the low four bits the level: 0x48 is profile 4 (Main) at
  // level 8.
  uint32_t profile_and_level_indication = 0x48;
  uint32_t progressive_sequence = 0;
  uint32_t chroma_format = 1;
  // The size, bit rate and buffer extensions are the high bits of values whose low bits are in the
  // header. At zero they leave the header's values as they were.
  uint32_t horizontal_size_extension = 0;
  uint32_t vertical_size_extension = 0;
  uint32_t bit_rate_extension = 0;
  uint32_t marker_bit = 1;
  uint32_t vbv_buffer_size_extension = 0;
  uint32_t low_delay = 0;
  uint32_t frame_rate_extension_n = 0;
  uint32_t frame_rate_extension_d = 0;
};

// The fields add up to 80 bits, so a unit is 10 bytes and align() has nothing to pad. The last
// byte holds low_delay and the two frame-rate fields.
std::vector<uint8_t> sequence_extension(extension_fields_t const& f)
{
  bit_packer_t p;
  p.field("extension_start_code", 32, 0x1b5)
    .field("extension_start_code_identifier", 4, f.extension_start_code_identifier)
    .field("profile_and_level_indication", 8, f.profile_and_level_indication)
    .field("progressive_sequence", 1, f.progressive_sequence)
    .field("chroma_format", 2, f.chroma_format)
    .field("horizontal_size_extension", 2, f.horizontal_size_extension)
    .field("vertical_size_extension", 2, f.vertical_size_extension)
    .field("bit_rate_extension", 12, f.bit_rate_extension)
    .field("marker_bit", 1, f.marker_bit)
    .field("vbv_buffer_size_extension", 8, f.vbv_buffer_size_extension)
    .field("low_delay", 1, f.low_delay)
    .field("frame_rate_extension_n", 2, f.frame_rate_extension_n)
    .field("frame_rate_extension_d", 5, f.frame_rate_extension_d);
  return p.align().get();
}

// Takes the left side by value, so it can be extended and returned while the caller's vector stays
// as it was.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, std::vector<uint8_t> const& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---------------------------------------------------------------------------
// Hand-built headers
// ---------------------------------------------------------------------------

TEST(mp2_sequence_header, fields)
{
  // 720 x 240 (0x2D0, 0x0F0), aspect code 1, frame-rate code 3.
  std::vector<uint8_t> const bytes =
    bytes_of_hex("000001b3" "2d00f0" "13") +
    bit_packer_t()
      .field("bit_rate_value", 18, 0x2edf1)
      .field("marker_bit", 1, 1)
      .field("vbv_buffer_size_value", 10, 0x2a5)
      .field("constrained_parameters_flag", 1, 1)
      .field("load_intra_quantiser_matrix", 1, 0)
      .field("load_non_intra_quantiser_matrix", 1, 0)
      .get();
  // The packed tail is 18 + 1 + 10 + 1 + 1 + 1 = 32 bits, a whole number of bytes without align().
  // The hex part ends in 0x13, which is aspect code 1 and frame-rate code 3.
  unit_reader_t r(bytes);
  sequence_header_t h;
  trov::mp2::read(h, r.is_);
  EXPECT_EQ(h.horizontal_size_, 720);
  EXPECT_EQ(h.vertical_size_, 240);
  EXPECT_EQ(h.aspect_ratio_information_, 1);
  EXPECT_EQ(h.frame_rate_code_, 3);
  EXPECT_EQ(h.bit_rate_, 0x2edf1u);
  EXPECT_EQ(h.vbv_buffer_size_, 0x2a5u);
  EXPECT_EQ(h.constrained_parameters_flag_, 1);
  // 8 bytes of hex and 4 packed ones: the reader stops exactly at the end, with no stuffing to
  // take.
  EXPECT_EQ(r.is_.tell(), 96u);
}

TEST(mp2_sequence_header, quantiser_matrices_are_skipped)
{
  struct case_t
  {
    bool intra, non_intra;
    uint32_t bits;
  };
  for(case_t const c : {case_t{true, false, 96 + 512}, case_t{false, true, 96 + 512},
                        case_t{true, true, 96 + 1024}})
  {
    header_fields_t f;
    f.intra_matrix = c.intra;
    f.non_intra_matrix = c.non_intra;
    std::vector<uint8_t> const bytes = sequence_header(f);
    // Checks the builder before the parser, so that a wrong expected size is not blamed on the
    // skip.
    ASSERT_EQ(bytes.size() * 8, c.bits);
    unit_reader_t r(bytes + std::vector<uint8_t>{0, 0});
    sequence_header_t h;
    trov::mp2::read(h, r.is_);
    EXPECT_EQ(h.horizontal_size_, 720);
    EXPECT_EQ(h.vbv_buffer_size_, 112u);
    // A skip of the wrong length would leave matrix ones where stuffing zeros are required. With
    // one matrix the position is 608 + 16 = 624.
    EXPECT_EQ(r.is_.tell(), c.bits + 16);
  }
}

TEST(mp2_sequence_header, stuffing_after_the_header)
{
  std::vector<uint8_t> const header = sequence_header({});
  {
    unit_reader_t r(header + std::vector<uint8_t>{0, 0});
    sequence_header_t h;
    trov::mp2::read(h, r.is_);
    EXPECT_EQ(trov::bits_to_decode(r.is_), 0u);
  }
  {
    // The reader holds one unit, so 00 00 01 at its end is not taken for the next start code. The
    // two zeros pass as stuffing and the 01 fails.
    unit_reader_t r(header + std::vector<uint8_t>{0, 0, 1});
    sequence_header_t h;
    expect_check([&] { trov::mp2::read(h, r.is_); }, TROV_415, "zero_byte == 0",
                 "trov::mp2::next_start_code");
  }
}

// Sizes gain two high bits, the bit rate twelve and the buffer size eight. The extension's
// remaining fields go to its own record and leave the header alone.
TEST(mp2_sequence_extension, completes_the_header)
{
  header_fields_t hf;
  hf.horizontal_size_value = 0x780;
  hf.vertical_size_value = 0x438;
  hf.bit_rate_value = 0x12345;
  hf.vbv_buffer_size_value = 0x3ff;
  extension_fields_t ef;
  ef.profile_and_level_indication = 0x85;
  ef.progressive_sequence = 1;
  ef.chroma_format = 2;
  // The two size extensions differ so that swapping them would show in the results.
  ef.horizontal_size_extension = 1;
  ef.vertical_size_extension = 2;
  ef.bit_rate_extension = 1;
  ef.vbv_buffer_size_extension = 0x81;
  ef.low_delay = 1;
  ef.frame_rate_extension_n = 3;
  ef.frame_rate_extension_d = 0x1f;

  unit_reader_t hr(sequence_header(hf));
  sequence_header_t h;
  trov::mp2::read(h, hr.is_);
  unit_reader_t er(sequence_extension(ef) + std::vector<uint8_t>{0});
  sequence_extension_t e;
  trov::mp2::read_sequence_extension(e, er.is_, h);
  // The extension lands above the 12 header bits: 0x780 | 1 << 12 is 0x1780, and 0x438 | 2 << 12
  // is 0x2438.
  EXPECT_EQ(h.horizontal_size_, 0x1780);
  EXPECT_EQ(h.vertical_size_, 0x2438);
  // The header holds 18 bits of the rate and 10 of the buffer size, hence the shifts by 18 and 10.
  EXPECT_EQ(h.bit_rate_, 0x12345u + (1u << 18));
  EXPECT_EQ(h.vbv_buffer_size_, 0x3ffu | (0x81u << 10));
  EXPECT_EQ(e.profile_and_level_indication_, 0x85);
  EXPECT_EQ(e.progressive_sequence_, 1);
  EXPECT_EQ(e.chroma_format_, 2);
  EXPECT_EQ(e.low_delay_, 1);
  EXPECT_EQ(e.frame_rate_extension_n_, 3);
  EXPECT_EQ(e.frame_rate_extension_d_, 0x1f);
  EXPECT_EQ(er.is_.tell(), 88u);

  // The largest extensions of all: 14-bit sizes, 30-bit rate, 18-bit
  // buffer.
  hf.horizontal_size_value = 0xfff;
  hf.vertical_size_value = 0xfff;
  hf.bit_rate_value = 0x3ffff;
  ef.horizontal_size_extension = 3;
  ef.vertical_size_extension = 3;
  ef.bit_rate_extension = 0xfff;
  ef.vbv_buffer_size_extension = 0xff;
  // The buffer size value is still 0x3ff from the first part, so 0x3ff | 0xff << 10 fills all 18
  // bits. The record e is reused, and its fields are not checked again.
  unit_reader_t hr2(sequence_header(hf));
  sequence_header_t h2;
  trov::mp2::read(h2, hr2.is_);
  unit_reader_t er2(sequence_extension(ef));
  trov::mp2::read_sequence_extension(e, er2.is_, h2);
  EXPECT_EQ(h2.horizontal_size_, 0x3fff);
  EXPECT_EQ(h2.vertical_size_, 0x3fff);
  EXPECT_EQ(h2.bit_rate_, 0x3fffffffu);
  EXPECT_EQ(h2.vbv_buffer_size_, 0x3ffffu);
}

TEST(mp2_next_start_code, alignment_bits_must_be_zero)
{
  {
    // 0x10 is 0001 0000. After three bits the reader stands on the one, which is the first
    // alignment bit and must be zero.
    unit_reader_t r({0x10});
    trov::skip_bits(r.is_, 3);
    expect_check([&] { trov::mp2::next_start_code(r.is_); }, TROV_415,
                 "zero_bit == 0", "trov::mp2::next_start_code");
  }
  {
    // The three ones of 0xe0 are skipped first. Five zero alignment bits and two zero bytes
    // remain, which takes the position to 24.
    unit_reader_t r({0xe0, 0x00, 0x00});
    trov::skip_bits(r.is_, 3);
    trov::mp2::next_start_code(r.is_);
    EXPECT_EQ(r.is_.tell(), 24u);
  }
  {
    // An aligned reader with no bytes left is valid: nothing is read and nothing fails.
    unit_reader_t r({});
    trov::mp2::next_start_code(r.is_);
    EXPECT_EQ(r.is_.tell(), 0u);
  }
}

// Every malformed unit fails as bad input, with the records keeping what
// was read before the failure.
TEST(mp2_bad_units, sequence_header)
{
  header_fields_t no_marker;
  no_marker.marker_bit = 0;
  std::vector<uint8_t> const good = sequence_header({});
  header_fields_t matrix;
  matrix.intra_matrix = true;
  std::vector<uint8_t> const with_matrix = sequence_header(matrix);
  struct bad_t
  {
    char const* name;
    std::vector<uint8_t> bytes;
    char const* condition; // null: the bit reader's own failure
    char const* where;
  };
  // The unit cut by one byte ends after 88 bits, inside the buffer size, which covers bits 83 to
  // 92. The cut matrix unit keeps 40 of its 76 bytes and so ends during the skip. In trailing_byte
  // the 0x00 is accepted before the 0x80 fails.
  bad_t const cases[] = {
    {"extension_code", sequence_extension({}), "read_bits(is, 32) == sequence_header_code",
     "trov::mp2::read"},
    {"picture_code", bytes_of_hex("00000100ffffffffffffffff"),
     "read_bits(is, 32) == sequence_header_code", "trov::mp2::read"},
    {"marker", sequence_header(no_marker), "marker_bit == 1", "trov::mp2::read"},
    {"trailing_byte", good + std::vector<uint8_t>{0x00, 0x80}, "zero_byte == 0",
     "trov::mp2::next_start_code"},
    {"empty", {}, nullptr, nullptr},
    {"start_code_only", bytes_of_hex("000001b3"), nullptr, nullptr},
    {"one_short", std::vector<uint8_t>(good.begin(), good.end() - 1), nullptr, nullptr},
    {"matrix_cut", std::vector<uint8_t>(with_matrix.begin(), with_matrix.begin() + 40),
     nullptr, nullptr},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    unit_reader_t r(c.bytes);
    sequence_header_t h;
    auto const call = [&] { trov::mp2::read(h, r.is_); };
    // A failed check is matched by its condition and function. Running out of bits is matched by
    // the reader's general message.
    if(c.condition != nullptr)
      expect_check(call, TROV_415, c.condition, c.where);
    else
      trov_test::expect_failure(call, TROV_415, "Error parsing bitstream");
  }

  // The fields before a bad marker stay read.
  unit_reader_t r(sequence_header(no_marker));
  sequence_header_t h;
  trov_test::thrown_by([&] { trov::mp2::read(h, r.is_); });
  EXPECT_EQ(h.horizontal_size_, 720);
  EXPECT_EQ(h.bit_rate_, 0x3ffffu);
  // The marker sits between the bit rate and the buffer size, so the buffer size was never reached
  // and keeps its initial zero.
  EXPECT_EQ(h.vbv_buffer_size_, 0u);
}

TEST(mp2_bad_units, sequence_extension)
{
  extension_fields_t display;
  display.extension_start_code_identifier = 2; // sequence display extension
  extension_fields_t no_marker;
  no_marker.marker_bit = 0;
  std::vector<uint8_t> const good = sequence_extension({});
  struct bad_t
  {
    char const* name;
    std::vector<uint8_t> bytes;
    char const* condition;
  };
  // The unit cut by one byte lacks low_delay and the frame-rate fields, so it fails after the
  // marker and the buffer extension were read. code_only fails at the identifier, the first field
  // behind the start code.
  bad_t const cases[] = {
    {"header_code", sequence_header({}), "read_bits(is, 32) == extension_start_code"},
    {"display_extension", sequence_extension(display),
     "read_bits(is, 4) == extension_start_code_identifier"},
    {"marker", sequence_extension(no_marker), "marker_bit == 1"},
    {"trailing_byte", good + std::vector<uint8_t>{0x01}, "zero_byte == 0"},
    {"one_short", std::vector<uint8_t>(good.begin(), good.end() - 1), nullptr},
    {"code_only", bytes_of_hex("000001b5"), nullptr},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    unit_reader_t r(c.bytes);
    sequence_header_t h;
    sequence_extension_t e;
    auto const call = [&] { trov::mp2::read_sequence_extension(e, r.is_, h); };
    // Null has to be tested first, since building a std::string from a null pointer is undefined.
    // Stuffing errors come from next_start_code, so they need a different function name from the
    // other checks.
    if(c.condition == nullptr)
      trov_test::expect_failure(call, TROV_415, "Error parsing bitstream");
    else if(std::string(c.condition) == "zero_byte == 0")
      expect_check(call, TROV_415, c.condition, "trov::mp2::next_start_code");
    else
      expect_check(call, TROV_415, c.condition, "trov::mp2::read_sequence_extension");
  }
}

// ---------------------------------------------------------------------------
// Streams written by ffmpeg, checked against ffprobe and trace_headers
// ---------------------------------------------------------------------------

struct ffmpeg_mp2_case_t
{
  // Also becomes the test's name, and one check in the test body depends on it.
  char const* name;
  char const* size;
  char const* rate;
  char const* options;
};

class mp2_ffmpeg : public ::testing::TestWithParam<ffmpeg_mp2_case_t>
{
};

// Reduces the fraction before printing, so that equal ratios give equal text: 4608 and 3168 share
// 288 and give "16:11". At least one argument must be nonzero, or the divisor is zero.
std::string ratio(uint64_t x, uint64_t y)
{
  uint64_t const g = std::gcd(x, y);
  return std::to_string(x / g) + ":" + std::to_string(y / g);
}

TEST_P(mp2_ffmpeg, headers_agree_with_ffprobe)
{
  ffmpeg_mp2_case_t const& c = GetParam();
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("v.m2v");
  trov_test::ffmpeg_encode_video(path, c.size, c.rate, "0.2",
                                 std::string("-c:v mpeg2video -f mpeg2video ") + c.options);

  // The first access unit starts with a sequence header, then the sequence
  // extension.
  auto const units = start_code_units(trov_test::read_bytes(path));
  // Guards units[0] and units[1] below, which are taken to be the header and its extension by
  // position.
  ASSERT_GE(units.size(), 2u);
  ASSERT_EQ(hex_of_bytes(std::vector<uint8_t>(units[0].begin(), units[0].begin() + 4)),
            "000001b3");
  unit_reader_t hr(units[0]);
  sequence_header_t h;
  trov::mp2::read(h, hr.is_);
  unit_reader_t er(units[1]);
  sequence_extension_t e;
  trov::mp2::read_sequence_extension(e, er.is_, h);

  ptree const s = trov_test::ffprobe_first_stream(path);
  EXPECT_EQ(h.horizontal_size_, s.get<uint32_t>("width"));
  EXPECT_EQ(h.vertical_size_, s.get<uint32_t>("height"));

  // Frame rate: the code's rate times (n + 1) / (d + 1).
  static uint32_t const rates[9][2] = {{0, 1},     {24000, 1001}, {24, 1},
                                       {25, 1},    {30000, 1001}, {30, 1},
                                       {50, 1},    {60000, 1001}, {60, 1}};
  // Both bounds must hold before the code indexes the table. Entry 0 is there just to let the code
  // be used as the index directly.
  ASSERT_GE(h.frame_rate_code_, 1);
  ASSERT_LE(h.frame_rate_code_, 8);
  // Widened to 64 bits before multiplying. A rate of 25/2 has no code of its own; code 3 with n =
  // 0 and d = 1 gives 25 * 1 / (1 * 2).
  uint64_t const rate_x = uint64_t(rates[h.frame_rate_code_][0]) * (e.frame_rate_extension_n_ + 1);
  uint64_t const rate_y = uint64_t(rates[h.frame_rate_code_][1]) * (e.frame_rate_extension_d_ + 1);
  std::string const rate = ratio(rate_x, rate_y);
  // ratio() writes "25:1" where ffprobe writes "25/1", so the separator is exchanged.
  EXPECT_EQ(rate.substr(0, rate.find(':')) + "/" + rate.substr(rate.find(':') + 1),
            s.get<std::string>("r_frame_rate"));

  // Display aspect ratio by code; the sample aspect ratio follows from it.
  uint64_t dar_x = h.horizontal_size_, dar_y = h.vertical_size_;
  // Code 1 means square samples, so the display ratio is that of the frame size set above: 176x144
  // gives 11:9. Any code but 1 to 4 ends the test.
  switch(h.aspect_ratio_information_)
  {
  case 2: dar_x = 4, dar_y = 3; break;
  case 3: dar_x = 16, dar_y = 9; break;
  case 4: dar_x = 221, dar_y = 100; break;
  default: ASSERT_EQ(h.aspect_ratio_information_, 1);
  }
  EXPECT_EQ(ratio(dar_x, dar_y), s.get<std::string>("display_aspect_ratio"));
  // Sample ratio = display ratio * height / width. For 352x288 shown at 16:9 that is 16 * 288 : 9
  // * 352, or 16:11.
  EXPECT_EQ(ratio(dar_x * h.vertical_size_, dar_y * h.horizontal_size_),
            s.get<std::string>("sample_aspect_ratio"));

  // Profile and level; the escape bit is set for the 4:2:2 profile only.
  static char const* const profiles[8] = {"4:2:2", "High", "Spatially Scalable",
                                          "SNR Scalable", "Main", "Simple", "?", "?"};
  // Masking with 7 drops the escape bit: 0x48 gives entry 4, "Main", and 0x85 gives entry 0,
  // "4:2:2", with level 5.
  EXPECT_EQ(profiles[(e.profile_and_level_indication_ >> 4) & 7],
            s.get<std::string>("profile"));
  EXPECT_EQ(e.profile_and_level_indication_ & 15, s.get<int>("level"));

  std::string const pix_fmt = s.get<std::string>("pix_fmt");
  // Chroma codes are 1 for 4:2:0, 2 for 4:2:2 and 3 for 4:4:4; a pixel format other than the two
  // named is expected to be 3.
  EXPECT_EQ(e.chroma_format_, pix_fmt == "yuv420p" ? 1 : pix_fmt == "yuv422p" ? 2 : 3);
  EXPECT_EQ(e.progressive_sequence_ == 1,
            s.get<std::string>("field_order") == "progressive");

  // The raw fields agree with ffmpeg's own trace of the same headers.
  std::vector<trace_unit_t> const trace = trov_test::trace_headers(path);
  // The headers can repeat later in the stream, so the first of each kind is kept to match
  // units[0] and units[1]. The pointers refer into trace, which must not change while they are
  // used.
  trace_unit_t const* th = nullptr;
  trace_unit_t const* te = nullptr;
  for(auto const& u : trace)
  {
    if(u.kind == "Sequence Header" && th == nullptr)
      th = &u;
    if(u.kind == "Sequence Extension" && te == nullptr)
      te = &u;
  }
  ASSERT_NE(th, nullptr);
  ASSERT_NE(te, nullptr);
  // The shift binds tighter than the or. At 120 Mbit/s the rate is 300000 units of 400 bit/s,
  // above the 18-bit limit of 262143, so the extension is 1 and the header value 37856.
  EXPECT_EQ(h.bit_rate_, th->get("bit_rate_value") | te->get("bit_rate_extension") << 18);
  EXPECT_EQ(h.vbv_buffer_size_,
            th->get("vbv_buffer_size_value") | te->get("vbv_buffer_size_extension") << 10);
  EXPECT_EQ(h.constrained_parameters_flag_, th->get("constrained_parameters_flag"));
  EXPECT_EQ(e.low_delay_, te->get("low_delay"));
  EXPECT_EQ(e.frame_rate_extension_n_, te->get("frame_rate_extension_n"));
  EXPECT_EQ(e.frame_rate_extension_d_, te->get("frame_rate_extension_d"));
  // Selected by the case's name: renaming that case would silently drop these two checks, and with
  // them the proof that the stream carries matrices to skip.
  if(std::string(c.name) == "quantiser_matrices")
  {
    EXPECT_EQ(th->get("load_intra_quantiser_matrix"), 1);
    EXPECT_EQ(th->get("load_non_intra_quantiser_matrix"), 1);
  }
  // Zero bytes ahead of the next start code belong to these units, so reaching the end shows that
  // they were consumed as well.
  EXPECT_EQ(hr.is_.tell(), hr.is_.size());
  EXPECT_EQ(er.is_.tell(), er.is_.size());
}

// Builds a 64-entry list in which each value occurs four times: base 8 runs from 8 to 23, base 16
// from 16 to 31.
std::string matrix_option(char const* name, int base)
{
  std::string text = std::string("-") + name + " ";
  for(int i = 0; i != 64; ++i)
    text += (i ? "," : "") + std::to_string(base + i / 4);
  return text;
}

// Kept at namespace scope because the case below stores just the pointer from c_str(), which must
// stay valid until the tests have run.
std::string const matrices =
  matrix_option("intra_matrix", 8) + " " + matrix_option("inter_matrix", 16);

// Each case aims at a branch above. A width of 4112 is 4096 + 16, so the header holds 16 and the
// extension 1. The 120M case overflows the header's rate and buffer fields.
INSTANTIATE_TEST_SUITE_P(
  mpeg2video, mp2_ffmpeg,
  ::testing::Values(
    ffmpeg_mp2_case_t{"cif_25_16x9", "352x288", "25", "-aspect 16:9"},
    ffmpeg_mp2_case_t{"ntsc_interlaced_4x3", "720x480", "30000/1001",
                      "-flags +ildct -aspect 4:3"},
    ffmpeg_mp2_case_t{"pal_interlaced_top_16x9", "720x576", "25",
                      "-flags +ildct+ilme -top 1 -aspect 16:9"},
    ffmpeg_mp2_case_t{"qcif_24_square", "176x144", "24", ""},
    ffmpeg_mp2_case_t{"film_221", "320x144", "24000/1001", "-aspect 2.21"},
    ffmpeg_mp2_case_t{"hd_60", "640x360", "60", "-aspect 16:9"},
    ffmpeg_mp2_case_t{"rate_extension", "320x240", "25/2", ""},
    ffmpeg_mp2_case_t{"yuv422", "352x288", "25", "-pix_fmt yuv422p -flags +ildct"},
    ffmpeg_mp2_case_t{"wider_than_4095", "4112x16", "25", ""},
    ffmpeg_mp2_case_t{"rate_and_buffer_extensions", "352x288", "25",
                      "-b:v 120M -minrate 120M -maxrate 120M -bufsize 40M"},
    ffmpeg_mp2_case_t{"quantiser_matrices", "352x288", "50", matrices.c_str()}),
  [](::testing::TestParamInfo<ffmpeg_mp2_case_t> const& info) {
    // GoogleTest requires these names to be unique and made of letters, digits and underscores.
    return std::string(info.param.name);
  });

} // namespace
