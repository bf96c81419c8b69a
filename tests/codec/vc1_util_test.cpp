/*
 * Tests how dvc1 boxes and VC-1 sequence headers are parsed, using input packed bit by bit rather
 * than sample files. The helpers form a chain: seq_fields_t is packed by sequence_rbsp, escaped,
 * framed with start codes and an entry-point header by seqhdr_ephdr, then either stored straight
 * in a dvc1_t or wrapped as a box payload for dvc1_read. The tests then compare parsed fields,
 * frame rate, aspect ratio and interlacing with hand-computed values, and in one test with what
 * ffprobe reports. Failure cases also name the check that must reject the input. The order of the
 * field calls is the bitstream layout, so moving one shifts every field after it.
 */
#include "codec/vc1_util.h"

#include "codec/codec_test_media.h"
#include "codec/video_config_test_media.h"
#include "core/mp4_annexb_test_util.h"
#include "support/box_bytes.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

namespace {

using trov::frac32_t;
using trov::vc1::dvc1_t;
using trov::vc1::sequence_layer_t;
using namespace trov_test;

// The fields of an advanced-profile sequence header (SMPTE 421M 6.1) that
// the tests vary; the rest are fixed.
struct seq_fields_t
{
  // With these defaults the header parses: the reader accepts profile 3, levels up to 4 and
  // colordiff_format 1. A test for a bad header changes just one of them.
  uint32_t profile = 3;
  uint32_t level = 1;
  uint32_t colordiff_format = 1;
  // Width and height are in pixels and must be even and at least 2, because they are coded as size
  // / 2 - 1. A width of 176 is coded as 87; 0 would wrap around.
  uint32_t coded_width = 176;
  uint32_t coded_height = 144;
  uint32_t interlace = 0;
  bool display_ext = true;
  // This flag and the two below take effect only while display_ext is true, since their bits sit
  // inside the display extension.
  bool aspect_ratio_flag = false;
  uint32_t aspect_ratio = 0;
  uint32_t aspect_horiz_size = 0; // coded values (size minus one)
  uint32_t aspect_vert_size = 0;
  bool framerate_flag = false;
  // Picks the frame rate coding: 0 writes the frameratenr and frameratedr codes, anything else
  // writes framerateexp.
  uint32_t framerateind = 0;
  uint32_t frameratenr = 0;
  uint32_t frameratedr = 0;
  uint32_t framerateexp = 0;
  bool color_format_flag = false;
  // The count goes into a 5-bit field, so at most 31 buckets can be represented.
  uint32_t hrd_buckets = 0; // > 0: HRD_PARAM_FLAG set with that many buckets
};

// The sequence-header body (after its start code) before emulation
// prevention.
std::vector<uint8_t> sequence_rbsp(seq_fields_t const& f)
{
  // The fields up to POSTPROCFLAG fill exactly two bytes and the two coded sizes the next three.
  // The emulation prevention test relies on this alignment.
  bit_packer_t p;
  p.field("PROFILE", 2, f.profile)
    .field("LEVEL", 3, f.level)
    .field("COLORDIFF_FORMAT", 2, f.colordiff_format)
    .field("FRMRTQ_POSTPROC", 3, 7)
    .field("BITRTQ_POSTPROC", 5, 31)
    .field("POSTPROCFLAG", 1, 0)
    .field("MAX_CODED_WIDTH", 12, f.coded_width / 2 - 1)
    .field("MAX_CODED_HEIGHT", 12, f.coded_height / 2 - 1)
    .field("PULLDOWN", 1, 0)
    .field("INTERLACE", 1, f.interlace)
    .field("TFCNTRFLAG", 1, 0)
    .field("FINTERPFLAG", 1, 0)
    .field("reserved", 1, 1)
    .field("PSF", 1, 0)
    .field("DISPLAY_EXT", 1, f.display_ext);
  if(f.display_ext)
  {
    // Display sizes are coded as pixels minus one, unlike the halved coded sizes: 1920 becomes
    // 1919 here but 959 in MAX_CODED_WIDTH.
    p.field("DISP_HORIZ_SIZE", 14, f.coded_width - 1)
      .field("DISP_VERT_SIZE", 14, f.coded_height - 1)
      .field("ASPECT_RATIO_FLAG", 1, f.aspect_ratio_flag);
    if(f.aspect_ratio_flag)
    {
      p.field("ASPECT_RATIO", 4, f.aspect_ratio);
      // Code 15 means that an explicit ratio follows. For the other codes no size bytes are
      // written, so aspect_horiz_size and aspect_vert_size are ignored.
      if(f.aspect_ratio == 15)
        p.field("ASPECT_HORIZ_SIZE", 8, f.aspect_horiz_size)
          .field("ASPECT_VERT_SIZE", 8, f.aspect_vert_size);
    }
    p.field("FRAMERATE_FLAG", 1, f.framerate_flag);
    if(f.framerate_flag)
    {
      p.field("FRAMERATEIND", 1, f.framerateind);
      if(f.framerateind)
        p.field("FRAMERATEEXP", 16, f.framerateexp);
      else
        p.field("FRAMERATENR", 8, f.frameratenr).field("FRAMERATEDR", 4, f.frameratedr);
    }
    p.field("COLOR_FORMAT_FLAG", 1, f.color_format_flag);
    if(f.color_format_flag)
      p.field("COLOR_PRIM", 8, 1).field("TRANSFER_CHAR", 8, 1).field("MATRIX_COEF", 8, 1);
  }
  p.field("HRD_PARAM_FLAG", 1, f.hrd_buckets != 0);
  if(f.hrd_buckets != 0)
  {
    // The reader has to step over one rate and buffer pair per bucket, so the count must match the
    // number of pairs written by the loop.
    p.field("HRD_NUM_LEAKY_BUCKETS", 5, f.hrd_buckets)
      .field("BIT_RATE_EXPONENT", 4, 2)
      .field("BUFFER_SIZE_EXPONENT", 4, 3);
    for(uint32_t i = 0; i != f.hrd_buckets; ++i)
      p.field("HRD_RATE", 16, 0x1234 + i).field("HRD_BUFFER", 16, 0x5678 + i);
  }
  // The stop bit keeps the last byte from being zero, whatever the fields before it hold.
  p.field("stop bit", 1, 1).align();
  return p.get();
}

// A VC-1 encoder adds emulation prevention (SMPTE 421M Annex E) by the
// same rule as H.264.
std::vector<uint8_t> escape(std::vector<uint8_t> const& rbsp)
{
  // Pass only the header body. A start code contains 00 00 01 itself, and escaping it would break
  // it up.
  return trov_test::reference_escape(rbsp);
}

// Joined to the body after escaping, so that these bytes reach the parser unchanged.
std::vector<uint8_t> const sequence_start_code = {0x00, 0x00, 0x01, 0x0f};

// An entry-point header (SMPTE 421M 6.2) with its start code.
std::vector<uint8_t> entry_point()
{
  // The fields after the start code pack to 40 00 80. No two zero bytes are adjacent there, so
  // this header needs no escaping.
  bit_packer_t p;
  p.bytes({0x00, 0x00, 0x01, 0x0e})
    .field("BROKEN_LINK", 1, 0)
    .field("CLOSED_ENTRY", 1, 1)
    .field("PANSCAN_FLAG", 1, 0)
    .field("REFDIST_FLAG", 1, 0)
    .field("LOOPFILTER", 1, 0)
    .field("FASTUVMC", 1, 0)
    .field("EXTENDED_MV", 1, 0)
    .field("DQUANT", 2, 0)
    .field("VSTRANSFORM", 1, 0)
    .field("OVERLAP", 1, 0)
    .field("QUANTIZER", 2, 0)
    .field("CODED_SIZE_FLAG", 1, 0)
    .field("RANGE_MAPY_FLAG", 1, 0)
    .field("RANGE_MAPUV_FLAG", 1, 0)
    .field("stop bit", 1, 1)
    .align();
  return p.get();
}

// seqhdr_ephdr_ of a dvc1 box: a binding byte, the sequence header with
// its start code, the entry-point header.
std::vector<uint8_t> seqhdr_ephdr(std::vector<uint8_t> const& escaped_body)
{
  // The binding byte puts the start code at index 1 to 4 and the body at index 5. The tests that
  // patch or cut this buffer count from there.
  return trov_test::concat({{0x00}, sequence_start_code, escaped_body, entry_point()});
}

// Builds a box object without going through dvc1_read. Only seqhdr_ephdr_ is filled in; the frame
// rate, aspect ratio and interlace queries take their answers from the sequence header in it.
dvc1_t advanced(seq_fields_t const& f)
{
  dvc1_t dvc1;
  dvc1.seqhdr_ephdr_ = seqhdr_ephdr(escape(sequence_rbsp(f)));
  return dvc1;
}

// A dvc1 payload (SMPTE RP 2025), field by field.
std::vector<uint8_t> dvc1_payload(uint32_t profile, uint32_t level,
                                  std::vector<uint8_t> const& rest)
{
  // Profile, level and the reserved bit make up one byte, so the payload is rest.size() + 1 bytes
  // long.
  bit_packer_t p;
  p.field("profile", 4, profile).field("level", 3, level).field("reserved", 1, 0);
  p.bytes(rest);
  return p.get();
}

// The fixed part is 7 bytes: one with profile and level, two with flags, four with the frame rate.
// The headers follow it directly and may be empty. The two levels differ (2 and 5), so a test
// notices if they are swapped.
std::vector<uint8_t> dvc1_advanced_payload(std::vector<uint8_t> const& headers)
{
  bit_packer_t p;
  p.field("profile", 4, 12)
    .field("level", 3, 2)
    .field("reserved", 1, 0)
    .field("level (advanced)", 3, 5)
    .field("cbr", 1, 0)
    .field("reserved", 4, 0)
    .field("reserved", 2, 0)
    .field("no_interlace", 1, 0)
    .field("no_multiple_seq", 1, 1)
    .field("no_multiple_entry", 1, 0)
    .field("no_slice_code", 1, 1)
    .field("no_bframe", 1, 1)
    .field("reserved", 1, 0)
    .field("framerate", 32, 0x00000019)
    .bytes(headers);
  return p.get();
}

// Shows the stored pair as it is, so comparing two texts also checks that the fraction is reduced:
// 256/128 does not match 2/1.
std::string text_of(frac32_t f)
{
  return std::to_string(f.x_) + "/" + std::to_string(f.y_);
}

// ---------------------------------------------------------------------------
// dvc1 payloads
// ---------------------------------------------------------------------------

TEST(dvc1, advanced_profile_payload)
{
  std::vector<uint8_t> const headers = seqhdr_ephdr(escape(sequence_rbsp({})));
  std::vector<uint8_t> const payload = dvc1_advanced_payload(headers);
  dvc1_t d;
  trov::vc1::dvc1_read(d, payload.data(), payload.size());
  EXPECT_EQ(d.profile_, trov::vc1::profile_t::ADVANCED);
  EXPECT_EQ(d.level_, 2u);
  EXPECT_EQ(d.advanced_level_, 5u);
  EXPECT_EQ(d.cbr_, 0u);
  EXPECT_EQ(d.no_interlace_, 0u);
  EXPECT_EQ(d.no_multiple_seq_, 1u);
  EXPECT_EQ(d.no_multiple_entry_, 0u);
  EXPECT_EQ(d.no_slice_code_, 1u);
  EXPECT_EQ(d.no_bframe_, 1u);
  EXPECT_EQ(d.framerate_, 25u);
  // The headers have no length field in the payload. They are everything after the first 7 bytes,
  // and must come back still escaped and with the binding byte.
  EXPECT_EQ(hex_of_bytes(d.seqhdr_ephdr_), hex_of_bytes(headers));
  EXPECT_EQ(d.legacy_header_, (std::array<uint8_t, 16>{}));
}

TEST(dvc1, simple_and_main_profiles_keep_the_legacy_header)
{
  // Sixteen different nonzero values, 11 to 176, so a shifted or truncated copy cannot pass.
  std::vector<uint8_t> legacy;
  for(uint8_t i = 1; i <= 16; ++i)
    legacy.push_back(static_cast<uint8_t>(i * 11));
  // Profiles 0 and 4 share one layout: the profile and level byte, then 16 legacy bytes, 17 in
  // total.
  for(uint32_t profile : {0u, 4u})
  {
    std::vector<uint8_t> const payload = dvc1_payload(profile, 3, legacy);
    dvc1_t d;
    trov::vc1::dvc1_read(d, payload.data(), payload.size());
    EXPECT_EQ(d.profile_, profile);
    EXPECT_EQ(d.level_, 3u);
    EXPECT_EQ(std::vector<uint8_t>(d.legacy_header_.begin(), d.legacy_header_.end()),
              legacy);
    // The advanced-profile fields keep their defaults.
    EXPECT_EQ(d.cbr_, 1u);
    EXPECT_EQ(d.framerate_, dvc1_t::framerate_unknown);
    EXPECT_TRUE(d.seqhdr_ephdr_.empty());
    // No sequence header: the aspect ratio stays square.
    EXPECT_EQ(trov::vc1::get_sar(d), frac32_t(1, 1));
  }
}

TEST(dvc1, other_profiles_read_profile_and_level_only)
{
  // The filler is all ones so that wrongly parsed fields would show: read as an advanced payload
  // it would set no_bframe_ to 1, while the default is 0.
  std::vector<uint8_t> const payload = dvc1_payload(8, 6, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
  dvc1_t d;
  trov::vc1::dvc1_read(d, payload.data(), payload.size());
  EXPECT_EQ(d.profile_, 8u);
  EXPECT_EQ(d.level_, 6u);
  EXPECT_EQ(d.cbr_, 1u);
  EXPECT_EQ(d.no_bframe_, 0u);
  EXPECT_TRUE(d.seqhdr_ephdr_.empty());
}

TEST(dvc1, seven_byte_payload_has_no_sequence_header)
{
  // Seven bytes is the shortest advanced payload that dvc1_read accepts. The box is valid, but
  // there is nothing in it for get_sl to parse.
  std::vector<uint8_t> const payload = dvc1_advanced_payload({});
  ASSERT_EQ(payload.size(), 7u);
  dvc1_t d;
  trov::vc1::dvc1_read(d, payload.data(), payload.size());
  EXPECT_TRUE(d.seqhdr_ephdr_.empty());
  frac32_t rate;
  // The payload carries a frame rate of 25, yet the call still fails, because get_framerate works
  // from the sequence header and not from framerate_.
  expect_check([&] { trov::vc1::get_framerate(d, rate); }, TROV_415,
               "seqhdr_ephdr.size() >= 5", "trov::vc1::get_sl");
  bool progressive;
  expect_check([&] { trov::vc1::is_progressive(d, progressive); }, TROV_415,
               "seqhdr_ephdr.size() >= 5", "trov::vc1::get_sl");
  // Unlike the two queries above, get_sar does not fail without a header but falls back to square
  // pixels.
  EXPECT_EQ(trov::vc1::get_sar(d), frac32_t(1, 1));
}

TEST(dvc1, short_payloads)
{
  struct bad_t
  {
    char const* name;
    std::vector<uint8_t> bytes;
    char const* condition;
  };
  std::vector<uint8_t> const seven = dvc1_advanced_payload({});
  // Each case is one byte below its limit, except main_7: it meets the general minimum of 7 but
  // not the 17 bytes its profile needs, so it shows that the second check depends on the profile.
  bad_t const cases[] = {
    {"empty", {}, "size >= 7"},
    {"advanced_6", std::vector<uint8_t>(seven.begin(), seven.begin() + 6), "size >= 7"},
    {"simple_16", dvc1_payload(0, 0, std::vector<uint8_t>(15, 0x55)), "size >= 17"},
    {"main_7", dvc1_payload(4, 0, std::vector<uint8_t>(6, 0x55)), "size >= 17"},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The copy gives dvc1_read a non-null pointer even for the empty case, where the vector's
    // data() may be null.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[c.bytes.size() + 1]);
    std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
    dvc1_t d;
    expect_check([&] { trov::vc1::dvc1_read(d, copy.get(), c.bytes.size()); },
                 TROV_415, c.condition, "Invalid dvc1 box");
  }
}

// ---------------------------------------------------------------------------
// Sequence headers
// ---------------------------------------------------------------------------

TEST(vc1_sequence, fields_of_a_full_header)
{
  // Turns on every optional part, so the fields at the end are right only if each conditional
  // block before them was read at its correct length. Level 4 is also the highest level accepted.
  seq_fields_t f;
  f.level = 4;
  f.coded_width = 1920;
  f.coded_height = 1080;
  f.interlace = 1;
  f.aspect_ratio_flag = true;
  f.aspect_ratio = 15;
  f.aspect_horiz_size = 31;
  f.aspect_vert_size = 26;
  f.framerate_flag = true;
  f.frameratenr = 2;
  f.frameratedr = 2;
  f.color_format_flag = true;
  f.hrd_buckets = 2;
  sequence_layer_t sl;
  EXPECT_EQ(trov::vc1::get_sl(seqhdr_ephdr(escape(sequence_rbsp(f))), sl), TROV_OK);
  EXPECT_EQ(sl.profile_, 3u);
  EXPECT_EQ(sl.level_, 4u);
  EXPECT_EQ(sl.colordiff_format_, 1u);
  EXPECT_EQ(sl.frmrtq_postproc_, 7u);
  EXPECT_EQ(sl.bitrtq_postproc_, 31u);
  EXPECT_EQ(sl.max_coded_width_, 959u);
  EXPECT_EQ(sl.max_coded_height_, 539u);
  EXPECT_EQ(sl.interlace_, 1u);
  EXPECT_EQ(sl.display_ext_, 1u);
  EXPECT_EQ(sl.disp_horiz_size_, 1919u);
  EXPECT_EQ(sl.disp_vert_size_, 1079u);
  EXPECT_EQ(sl.aspect_ratio_, 15u);
  EXPECT_EQ(sl.aspect_horiz_size_, 31u);
  EXPECT_EQ(sl.aspect_vert_size_, 26u);
  EXPECT_EQ(sl.frameratenr_, 2u);
  EXPECT_EQ(sl.frameratedr_, 2u);
  EXPECT_EQ(sl.color_format_flag_, 1u);
  EXPECT_EQ(sl.color_prim_, 1u);
  EXPECT_EQ(sl.matrix_coef_, 1u);
  EXPECT_EQ(sl.hrd_param_flag_, 1u);

  dvc1_t d;
  d.seqhdr_ephdr_ = seqhdr_ephdr(escape(sequence_rbsp(f)));
  // Starts as the opposite of the expected result, so the check fails if is_progressive returns
  // TROV_OK without writing its output. The second call below starts from false in the same way.
  bool progressive = true;
  EXPECT_EQ(trov::vc1::is_progressive(d, progressive), TROV_OK);
  EXPECT_FALSE(progressive);
  f.interlace = 0;
  EXPECT_EQ(trov::vc1::is_progressive(advanced(f), progressive), TROV_OK);
  EXPECT_TRUE(progressive);
}

TEST(vc1_sequence, frame_rates)
{
  struct case_t
  {
    uint32_t ind, nr, dr, exp;
    frac32_t expected;
  };
  // With ind 0, nr selects a nominal rate and dr a divisor of 1000 or 1001: nr 2, dr 2 gives
  // 25000/1001. With ind 1 the rate is (exp + 1) / 32: 799 gives 800/32 = 25/1, and the extremes 0
  // and 0xffff give 1/32 and 2048/1.
  case_t const cases[] = {
    {0, 1, 1, 0, {24, 1}},        {0, 2, 2, 0, {25000, 1001}},
    {0, 3, 2, 0, {30000, 1001}},  {0, 4, 1, 0, {50, 1}},
    {0, 5, 2, 0, {60000, 1001}},  {0, 6, 1, 0, {48, 1}},
    {0, 7, 1, 0, {72, 1}},        {1, 0, 0, 799, {25, 1}},
    {1, 0, 0, 0, {1, 32}},        {1, 0, 0, 0xffff, {2048, 1}},
  };
  for(auto const& c : cases)
  {
    seq_fields_t f;
    f.framerate_flag = true;
    f.framerateind = c.ind;
    f.frameratenr = c.nr;
    f.frameratedr = c.dr;
    f.framerateexp = c.exp;
    frac32_t rate;
    EXPECT_EQ(trov::vc1::get_framerate(advanced(f), rate), TROV_OK);
    EXPECT_EQ(text_of(rate), text_of(c.expected)) << c.nr << "/" << c.dr << " " << c.exp;
  }
}

TEST(vc1_sequence, headers_without_frame_rate_or_aspect_ratio)
{
  seq_fields_t no_display;
  no_display.display_ext = false;
  seq_fields_t no_flags; // display extension without either flag
  for(seq_fields_t const& f : {no_display, no_flags})
  {
    // A recognizable value no header here would produce. TROV_NOP means that no rate is coded, and
    // the caller's value must survive.
    frac32_t rate(7, 1);
    EXPECT_EQ(trov::vc1::get_framerate(advanced(f), rate), TROV_NOP);
    EXPECT_EQ(text_of(rate), "7/1"); // left alone
    EXPECT_EQ(trov::vc1::get_sar(advanced(f)), frac32_t(1, 1));
  }
}

TEST(vc1_sequence, aspect_ratios)
{
  // Indexed by the ASPECT_RATIO code. Codes 0 and 1 both give square pixels.
  uint32_t const table[14][2] = {{1, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11},
                                 {40, 33}, {24, 11}, {20, 11}, {32, 11}, {80, 33},
                                 {18, 11}, {15, 11}, {64, 33}, {160, 99}};
  for(uint32_t code = 0; code != 15; ++code)
  {
    seq_fields_t f;
    f.aspect_ratio_flag = true;
    f.aspect_ratio = code;
    // The table ends at code 13, so code 14 must be handled before indexing; it gives 1:1 as well.
    // Code 15 has no fixed ratio and is tested separately below.
    frac32_t const expected = code == 14 ? frac32_t(1, 1)
                                         : frac32_t(table[code][0], table[code][1]);
    EXPECT_EQ(text_of(trov::vc1::get_sar(advanced(f))), text_of(expected)) << code;
  }
  // Explicit ratios are coded minus one: 31 and 26 mean 32:27.
  seq_fields_t f;
  f.aspect_ratio_flag = true;
  f.aspect_ratio = 15;
  f.aspect_horiz_size = 31;
  f.aspect_vert_size = 26;
  EXPECT_EQ(text_of(trov::vc1::get_sar(advanced(f))), "32/27");
  f.aspect_horiz_size = 0;
  f.aspect_vert_size = 0;
  EXPECT_EQ(text_of(trov::vc1::get_sar(advanced(f))), "1/1");
  // The largest horizontal code: 256:128 must be reduced to 2/1.
  f.aspect_horiz_size = 255;
  f.aspect_vert_size = 127;
  EXPECT_EQ(text_of(trov::vc1::get_sar(advanced(f))), "2/1");
}

// The frame rate and the sample aspect ratio agree with ffprobe reading a
// raw VC-1 stream that starts with the same headers.
TEST(vc1_sequence, agrees_with_ffprobe)
{
  trov_test::temp_dir_t dir;
  struct case_t
  {
    uint32_t aspect_ratio, horiz, vert;
    uint32_t ind, nr, dr, exp;
  };
  // Covers each nr code once, both dr codes and several aspect ratios. The explicit sizes include
  // ones that reduce (9 and 3 mean 10:4, so 5:2), and exp 959 means 960/32 = 30.
  case_t const cases[] = {
    {1, 0, 0, 0, 1, 1, 0},    {3, 0, 0, 0, 2, 2, 0},   {5, 0, 0, 0, 3, 1, 0},
    {8, 0, 0, 0, 4, 2, 0},    {13, 0, 0, 0, 5, 1, 0},  {15, 31, 26, 1, 0, 0, 799},
    {15, 32, 27, 0, 6, 2, 0}, {15, 9, 3, 0, 7, 1, 0},  {12, 0, 0, 1, 0, 0, 959},
  };
  int n = 0;
  for(auto const& c : cases)
  {
    seq_fields_t f;
    f.aspect_ratio_flag = true;
    f.aspect_ratio = c.aspect_ratio;
    f.aspect_horiz_size = c.horiz;
    f.aspect_vert_size = c.vert;
    f.framerate_flag = true;
    f.framerateind = c.ind;
    f.frameratenr = c.nr;
    f.frameratedr = c.dr;
    f.framerateexp = c.exp;
    dvc1_t const d = advanced(f);
    frac32_t rate;
    ASSERT_EQ(trov::vc1::get_framerate(d, rate), TROV_OK);
    frac32_t const sar = trov::vc1::get_sar(d);

    // The raw stream: the headers (without the binding byte) and three
    // frame start codes with filler.
    std::vector<uint8_t> stream(d.seqhdr_ephdr_.begin() + 1, d.seqhdr_ephdr_.end());
    for(int i = 0; i != 3; ++i)
    {
      // 0d is the frame start code. The filler contains no 00 00 01, so it cannot be taken for
      // another start code.
      std::vector<uint8_t> const frame = bytes_of_hex("0000010d1fff1fff1fff1fff1fff");
      stream.insert(stream.end(), frame.begin(), frame.end());
    }
    std::string const path = dir.file("s" + std::to_string(n++) + ".vc1");
    trov_test::write_bytes(path, stream);
    // The format is forced, so ffprobe does not have to recognize such a short stream by probing.
    trov_test::ptree const s = trov_test::ffprobe_first_stream(path, "-f vc1");
    std::string const ffprobe_sar = s.get<std::string>("sample_aspect_ratio");
    std::string const ffprobe_rate = s.get<std::string>("r_frame_rate");
    // ffprobe writes aspect ratios with a colon and rates with a slash, hence the two ways of
    // formatting.
    EXPECT_EQ(std::to_string(sar.x_) + ":" + std::to_string(sar.y_), ffprobe_sar)
      << "aspect_ratio " << c.aspect_ratio;
    EXPECT_EQ(text_of(rate), ffprobe_rate) << c.nr << "/" << c.dr << " " << c.exp;
  }
}

TEST(vc1_sequence, emulation_prevention_is_removed)
{
  // MAX_CODED_WIDTH 0 and MAX_CODED_HEIGHT 1 make the body bytes
  // ... 00 00 01 ..., which an encoder writes as 00 00 03 01.
  seq_fields_t f;
  f.level = 0;
  f.coded_width = 2;
  f.coded_height = 4;
  std::vector<uint8_t> rbsp = sequence_rbsp(f);
  // FRMRTQ and BITRTQ all zero so that the zero bytes line up.
  rbsp[0] = 0xc2;
  rbsp[1] = 0x00;
  // Guards the setup: without this run of zeros the escape step would insert nothing and the test
  // would prove nothing.
  ASSERT_EQ(hex_of_bytes(std::vector<uint8_t>(rbsp.begin(), rbsp.begin() + 5)),
            "c200000001");
  std::vector<uint8_t> const escaped = escape(rbsp);
  ASSERT_EQ(hex_of_bytes(std::vector<uint8_t>(escaped.begin(), escaped.begin() + 6)),
            "c20000030001");
  sequence_layer_t sl;
  trov::vc1::get_sl(seqhdr_ephdr(escaped), sl);
  // The escape sits in front of both coded sizes' final bytes. If the 03 stayed in, the sizes and
  // all later fields would be read from the wrong bits.
  EXPECT_EQ(sl.frmrtq_postproc_, 0u);
  EXPECT_EQ(sl.max_coded_width_, 0u);
  EXPECT_EQ(sl.max_coded_height_, 1u);
  EXPECT_EQ(sl.display_ext_, 1u);
  EXPECT_EQ(sl.disp_horiz_size_, 1u);

  // 00 00 03 01 in the body becomes 00 00 01: the 01 is the byte that
  // holds the top bits of MAX_CODED_HEIGHT (0x100); kept, the 03 would
  // make it 0x301.
  std::vector<uint8_t> const removed = {0x00, 0x00, 0x00, 0x01, 0x0f, 0xc2,
                                        0x00, 0x00, 0x03, 0x01, 0x00, 0x00};
  sequence_layer_t s2;
  trov::vc1::get_sl(removed, s2);
  EXPECT_EQ(s2.max_coded_width_, 0u);
  EXPECT_EQ(s2.max_coded_height_, 0x100u);
  EXPECT_EQ(s2.display_ext_, 0u);

  // After three zero bytes a 03 is payload: 00 00 00 03 keeps it, and it
  // is the low byte of MAX_CODED_HEIGHT.
  std::vector<uint8_t> const kept = {0x00, 0x00, 0x00, 0x01, 0x0f, 0xc2,
                                     0x00, 0x00, 0x00, 0x03, 0x00};
  sequence_layer_t s3;
  trov::vc1::get_sl(kept, s3);
  EXPECT_EQ(s3.max_coded_width_, 0u);
  EXPECT_EQ(s3.max_coded_height_, 0x003u);
  EXPECT_EQ(s3.display_ext_, 0u);
}

TEST(vc1_sequence, bad_headers)
{
  struct bad_t
  {
    char const* name;
    std::vector<uint8_t> bytes;
    char const* condition; // null: the bit reader's own failure
    char const* where;
  };
  // Frames a body correctly, so that a field value is the only thing wrong with it.
  auto with_body = [](std::vector<uint8_t> const& body) {
    return seqhdr_ephdr(escape(body));
  };
  seq_fields_t profile2;
  profile2.profile = 2;
  seq_fields_t level5;
  level5.level = 5;
  seq_fields_t colordiff2;
  colordiff2.colordiff_format = 2;
  std::vector<uint8_t> const good = seqhdr_ephdr(escape(sequence_rbsp({})));
  std::vector<uint8_t> bad_prefix = good;
  // Index 3 is the final 01 of the start code prefix, and index 4, changed below, is the code
  // after it.
  bad_prefix[3] = 0x02;
  std::vector<uint8_t> bad_code = good;
  bad_code[4] = 0x0e; // an entry-point start code
  // The cases follow the order of parsing: size, prefix, start code, field values, then running
  // out of bits. no_body has exactly the 5 bytes required, so it passes the first checks and fails
  // on the first field. truncated keeps four body bytes and ends inside MAX_CODED_HEIGHT.
  std::vector<bad_t> const cases = {
    {"empty", {}, "seqhdr_ephdr.size() >= 5", "trov::vc1::get_sl"},
    {"four_bytes", {0x00, 0x00, 0x00, 0x01}, "seqhdr_ephdr.size() >= 5", "trov::vc1::get_sl"},
    {"start_code_prefix", bad_prefix, "read_24(first) == start_code_prefix",
     "trov::vc1::get_sl"},
    {"start_code", bad_code, "read_8(first) == sequence_header", "trov::vc1::get_sl"},
    {"profile", with_body(sequence_rbsp(profile2)), "sl.profile_ == 3", "trov::vc1::read"},
    {"level", with_body(sequence_rbsp(level5)), "sl.level_ <= 4", "trov::vc1::read"},
    {"colordiff", with_body(sequence_rbsp(colordiff2)), "sl.colordiff_format_ == 1",
     "trov::vc1::read"},
    {"no_body", {0x00, 0x00, 0x00, 0x01, 0x0f}, nullptr, nullptr},
    {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 9), nullptr, nullptr},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    sequence_layer_t sl;
    auto const call = [&] { trov::vc1::get_sl(c.bytes, sl); };
    if(c.condition != nullptr)
      expect_check(call, TROV_415, c.condition, c.where);
    else
      trov_test::expect_failure(call, TROV_415, "Error parsing bitstream");
    // A header that does not parse leaves the aspect ratio square.
    dvc1_t d;
    d.seqhdr_ephdr_ = c.bytes;
    EXPECT_EQ(trov::vc1::get_sar(d), frac32_t(1, 1));
  }

  // A header cut inside its HRD buckets.
  seq_fields_t hrd;
  hrd.hrd_buckets = 3;
  std::vector<uint8_t> const full = escape(sequence_rbsp(hrd));
  std::vector<uint8_t> cut = {0x00, 0x00, 0x00, 0x01, 0x0f};
  // The full body is 24 bytes. Without the last six, one whole bucket and 20 bits of the second
  // remain of the three announced, so the failure comes from the bucket loop and not from an
  // earlier field.
  cut.insert(cut.end(), full.begin(), full.end() - 6);
  sequence_layer_t sl;
  trov_test::expect_failure([&] { trov::vc1::get_sl(cut, sl); }, TROV_415,
                             "Error parsing bitstream");
}

TEST(vc1_sequence, reserved_frame_rate_codes)
{
  struct case_t
  {
    uint32_t nr, dr;
    char const* condition;
  };
  // The valid codes are 1 to 7 for nr and 1 to 2 for dr. The cases take the values just outside
  // each range and the largest each field can hold, 255 and 15, while the other code stays valid.
  case_t const cases[] = {
    {0, 1, "sl.frameratenr_ > 0 && sl.frameratenr_ < 8"},
    {8, 1, "sl.frameratenr_ > 0 && sl.frameratenr_ < 8"},
    {255, 2, "sl.frameratenr_ > 0 && sl.frameratenr_ < 8"},
    {2, 0, "sl.frameratedr_ > 0 && sl.frameratedr_ < 3"},
    {2, 3, "sl.frameratedr_ > 0 && sl.frameratedr_ < 3"},
    {2, 15, "sl.frameratedr_ > 0 && sl.frameratedr_ < 3"},
  };
  for(auto const& c : cases)
  {
    seq_fields_t f;
    f.framerate_flag = true;
    f.frameratenr = c.nr;
    f.frameratedr = c.dr;
    frac32_t rate;
    // The check that fails is in get_framerate itself, so the header with the reserved code was
    // parsed and the code is rejected only when it is turned into a rate.
    expect_check([&] { trov::vc1::get_framerate(advanced(f), rate); }, TROV_415,
                 c.condition, "trov::vc1::get_framerate");
  }
}

} // namespace
