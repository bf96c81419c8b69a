/*
 * Checks the hvcC record code on two kinds of input: streams encoded by ffmpeg, compared with what
 * ffprobe and the header trace report, and small payloads built byte by byte for the edge cases.
 * The crafted path runs from a recipe to a NAL unit (make_vps, make_sps), into a payload
 * (hvcC_with), through read_hvcC and on to the getter under test. Getters answer TROV_NOP when the
 * record has nothing to say and fail with TROV_415 on broken data, and the tests keep these two
 * outcomes apart. Several failure checks look for the text of the failed condition itself, so
 * rewording such a condition in the reader changes what they find.
 */
#include "codec/hvc_util.h"

#include "codec/hvc_test_streams.h"
#include "support/box_bytes.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace trov::hvc;
using trov_test::box_bytes_t;
using trov_test::hevc::make_pps;
using trov_test::hevc::make_sps;
using trov_test::hevc::make_vps;
using trov_test::hevc::rbsp_t;
using trov_test::hevc::sps_recipe_t;
using trov_test::hevc::stream_set_t;
using trov_test::hevc::trace_unit_t;
using trov_test::hevc::vps_recipe_t;

// Takes the payload alone, without the box's 8 bytes of size and type; hvcC_payload strips these
// from a real file in the same way.
hvcC_t read_hvcC(std::vector<uint8_t> const& payload)
{
  hvcC_t hvcC;
  hvcC_read(hvcC, payload.data(), payload.size());
  return hvcC;
}

/// The 23-byte header of an hvcC payload (Main, level 93, length size 4)
/// followed by `arrays` arrays of one unit each.
box_bytes_t hvcC_header(uint32_t arrays, uint32_t version = 1)
{
  // The constraint byte 0x90 sets the progressive and frame-only flags. In the last byte but one,
  // 0x0f is 00 001 1 11: no constant frame rate, one temporal layer, nested, 4-byte lengths. The
  // average frame rate before it is 0, so a frame rate can only come from the parameter sets.
  box_bytes_t b;
  b.u8(version).u8(0x01).u32(0x60000000);
  b.u8(0x90).u8(0).u8(0).u8(0).u8(0).u8(0);
  b.u8(93).u16(0xf000).u8(0xfc).u8(0xfd).u8(0xf8).u8(0xf8);
  b.u16(0).u8(0x0f).u8(arrays);
  return b;
}

/// An hvcC payload holding the units given, one array each.
std::vector<uint8_t> hvcC_with(std::vector<std::vector<uint8_t>> const& units)
{
  // A unit must not be empty, as its first byte gives the array type: a VPS starts with 0x40, so
  // the type is 0x40 >> 1 = 32 and the array byte is 0x80 | 32 = 0xa0, with the completeness bit
  // set.
  box_bytes_t b = hvcC_header(static_cast<uint32_t>(units.size()));
  for(auto const& unit : units)
  {
    b.u8(0x80 | ((unit[0] >> 1) & 0x3f)).u16(1).u16(static_cast<uint32_t>(unit.size()));
    b.bytes(unit);
  }
  return b.get();
}

// ---------------------------------------------------------------------------
// Real streams against ffprobe and ffmpeg's trace
// ---------------------------------------------------------------------------

uint32_t colour_code(std::string const& name)
{
  // One table serves primaries, transfer and matrix, which works because a name listed here has
  // the same code wherever it is used. A name that is not listed makes at() throw, so a new stream
  // with other colours needs its entry here.
  static std::map<std::string, uint32_t> const codes = {
    {"unknown", 2}, {"bt709", 1}, {"bt2020", 9}, {"bt2020nc", 9}, {"smpte2084", 16}};
  return codes.at(name);
}

/// The codec parameters of ISO/IEC 14496-15 Annex E, from the values that
/// ffmpeg's trace shows for an SPS.
std::string codec_text_from_trace(trace_unit_t const& t)
{
  // Built from the trace alone, without the parser under test, so that an error there cannot hide
  // on both sides of the comparison.
  std::string text;
  if(t.get("general_profile_space"))
    text += static_cast<char>('A' + t.get("general_profile_space") - 1);
  text += std::to_string(t.get("general_profile_idc")) + ".";
  // The text wants the compatibility flags in reverse bit order, flag j at bit j. Flags 1 and 2
  // are 0x60000000 in the record, where flag 0 is the top bit, but 2 + 4 = 6 here.
  uint32_t reversed = 0;
  for(int j = 0; j != 32; ++j)
    reversed |= uint32_t(t.get("general_profile_compatibility_flag[" + std::to_string(j) + "]")) << j;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", reversed);
  text += hex;
  text += t.get("general_tier_flag") ? ".H" : ".L";
  text += std::to_string(t.get("general_level_idc"));
  // From the progressive flag up to the level there are 48 bits, the six constraint bytes. The
  // size check notices a trace whose element names differ: without the first name the string is
  // empty, without the last it runs on to the end of the unit.
  std::string const bits =
    t.bits_between("general_progressive_source_flag", "general_level_idc");
  EXPECT_EQ(bits.size(), 48u);
  std::vector<uint32_t> bytes;
  // bitset reads the leftmost character as the highest bit, which is the order of the stream:
  // "10010000" gives 0x90.
  for(std::size_t i = 0; i + 8 <= bits.size(); i += 8)
    bytes.push_back(static_cast<uint32_t>(std::bitset<8>(bits.substr(i, 8)).to_ulong()));
  // Trailing zero bytes are dropped but the first byte stays even when it is zero: 90 00 00 00 00
  // 00 becomes ".90", and six zero bytes become ".00".
  std::size_t last = bytes.size();
  while(last > 1 && bytes[last - 1] == 0)
    --last;
  for(std::size_t i = 0; i != last; ++i)
  {
    std::snprintf(hex, sizeof hex, ".%02X", bytes[i]);
    text += hex;
  }
  return text;
}

// Runs the getters on each encoded stream and compares them with ffprobe's view of the same MP4,
// then rebuilds the parameter-set arrays from the Annex B units and compares them with the
// record's own.
TEST(hvc_util, ffmpeg_streams_agree_with_ffprobe_and_trace)
{
  // The first call encodes the streams. The set stays empty when ffmpeg or ffprobe is not found,
  // which is what available() tells.
  stream_set_t const& set = stream_set_t::get();
  if(!set.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");

  // Maps ffprobe's profile names to general_profile_idc. at() throws for a name that is not here,
  // so a stream of another profile needs a new entry.
  std::map<std::string, uint32_t> const profiles = {{"Main", 1}, {"Main 10", 2}, {"Rext", 4}};
  for(auto const& s : set.streams())
  {
    SCOPED_TRACE(s.name);
    hvcC_t const hvcC = read_hvcC(s.hvcC);
    auto const& probe = s.probe;

    EXPECT_EQ(hvcC.configuration_version_, 1);
    EXPECT_EQ(hvcC.length_size_minus_one_, 3);
    EXPECT_EQ(hvcC.general_profile_idc_, profiles.at(probe.get<std::string>("profile")));
    EXPECT_EQ(hvcC.general_level_idc_, probe.get<uint32_t>("level"));

    seq_parameter_set_t sps;
    // ASSERT rather than EXPECT, since the comparisons below read the fields that this call fills.
    ASSERT_EQ(get_sps(hvcC, sps), TROV_OK);
    video_parameter_set_t vps;
    ASSERT_EQ(get_vps(hvcC, vps), TROV_OK);
    EXPECT_EQ(hvcC.chroma_format_idc_, sps.chroma_format_idc_);
    EXPECT_EQ(hvcC.bit_depth_luma_minus8_, sps.bit_depth_luma_minus8_);
    EXPECT_EQ(hvcC.general_profile_compatibility_flags_,
              sps.profile_tier_level_.general_profile_compatibility_flags_);

    // The displayed size: the coded size less the conformance window (in
    // chroma units for 4:2:0).
    uint32_t const sub = sps.chroma_format_idc_ == 1 ? 2 : 1;
    // For example, 322 is not a multiple of 8, so the picture is coded larger: a coded width of
    // 328 with offsets adding up to 3 gives 328 - 2 * 3 = 322. One factor for both directions fits
    // 4:2:0 and 4:4:4, but not 4:2:2, whose units are 2 across and 1 down.
    EXPECT_EQ(sps.pic_width_in_luma_samples_ -
                sub * (sps.conf_win_left_offset_ + sps.conf_win_right_offset_),
              probe.get<uint32_t>("width"));
    EXPECT_EQ(sps.pic_height_in_luma_samples_ -
                sub * (sps.conf_win_top_offset_ + sps.conf_win_bottom_offset_),
              probe.get<uint32_t>("height"));

    trov::frac32_t const sar = get_sar(hvcC);
    EXPECT_EQ(std::to_string(sar.x_) + ":" + std::to_string(sar.y_),
              probe.get<std::string>("sample_aspect_ratio"));

    trov::frac32_t framerate;
    ASSERT_EQ(hvcC.get_framerate(framerate), TROV_OK);
    // A comparison of text, so the fraction must be in lowest terms with its denominator written
    // out, as in "25/1" or "30000/1001".
    EXPECT_EQ(std::to_string(framerate.x_) + "/" + std::to_string(framerate.y_),
              probe.get<std::string>("r_frame_rate"));

    trov::colr_t const colr = get_colr(hvcC);
    EXPECT_EQ(colr.colour_type_, trov::make_fourcc("nclx"));
    // A stream without a colour description may lack these keys in ffprobe's output; "unknown"
    // then stands for code 2, unspecified, and a missing range counts as limited.
    EXPECT_EQ(colr.colour_primaries_, colour_code(probe.get<std::string>("color_primaries", "unknown")));
    EXPECT_EQ(colr.transfer_characteristics_, colour_code(probe.get<std::string>("color_transfer", "unknown")));
    EXPECT_EQ(colr.matrix_coefficients_, colour_code(probe.get<std::string>("color_space", "unknown")));
    EXPECT_EQ(colr.full_range_flag_, probe.get<std::string>("color_range", "tv") == "pc");

    bool progressive = false;
    ASSERT_EQ(hvcC.is_progressive(progressive), TROV_OK);
    EXPECT_EQ(progressive, probe.get<std::string>("field_order") == "progressive");

    // The codec text against the one built from ffmpeg's trace of the SPS.
    std::string const text = output_video_codec_format(hvcC);
    // Index i fits both lists because stream_set_t refuses a stream whose units and trace differ
    // in number. The loop stops at the first SPS, as a stream with repeated headers has more of
    // them.
    for(std::size_t i = 0; i != s.units.size(); ++i)
    {
      if(trov_test::hevc::unit_type(s.units[i]) == NAL_SPS)
      {
        EXPECT_EQ(text, codec_text_from_trace(s.trace[i]));
        break;
      }
    }

    // The parameter-set arrays rebuilt from the units in the stream (ffmpeg
    // puts the record's sets first) equal the record's.
    std::vector<std::vector<uint8_t>> sets;
    // Takes the first three units of type 32 to 34. Delimiters, SEI and slices are passed over,
    // and the limit of three keeps repeated headers out.
    for(auto const& unit : s.units)
    {
      uint32_t const type = trov_test::hevc::unit_type(unit);
      if(type >= NAL_VPS && type <= NAL_PPS && sets.size() < 3)
        sets.push_back(unit);
    }
    // The sample entry type decides array_completeness_: 1 for hvc1 and 0 for hev1, so the rebuilt
    // arrays match only if the file's own type is used.
    uint32_t const fourcc = trov::make_fourcc(
      probe.get<std::string>("codec_tag_string") == "hvc1" ? "hvc1" : "hev1");
    hvcC_t rebuilt;
    copy_sequence_headers(rebuilt, sets, fourcc);
    // The record may also hold arrays of other types, such as SEI. They are left out because the
    // rebuilt record was given parameter sets alone.
    std::vector<hvcC_t::array_t> original;
    for(auto const& array : hvcC.arrays_)
      if(array.nal_unit_type_ >= NAL_VPS && array.nal_unit_type_ <= NAL_PPS)
        original.push_back(array);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(rebuilt.arrays_.size(), original.size());
    for(std::size_t i = 0; i != original.size(); ++i)
    {
      EXPECT_EQ(rebuilt.arrays_[i].array_completeness_, original[i].array_completeness_);
      EXPECT_EQ(rebuilt.arrays_[i].nal_unit_type_, original[i].nal_unit_type_);
      EXPECT_EQ(rebuilt.arrays_[i].nal_units_, original[i].nal_units_);
    }
  }

  // The codec texts of ISO/IEC 14496-15 Annex E for these encodes.
  EXPECT_EQ(output_video_codec_format(read_hvcC(set.stream("main").hvcC)), "1.6.L60.90");
  EXPECT_EQ(output_video_codec_format(read_hvcC(set.stream("main10").hvcC)), "2.4.L60.90");
}

// ---------------------------------------------------------------------------
// The box
// ---------------------------------------------------------------------------

TEST(hvc_util, reads_header_fields)
{
  box_bytes_t b;
  b.u8(1).u8(0xb4).u32(0x40000001);                  // space 2, high tier, profile 20
  b.u8(0x90).u8(0x11).u8(0x22).u8(0x33).u8(0x44).u8(0x55);
  // The reserved high bits are ones, so a reader that forgets a mask gets a wrong value: 0xf123
  // must give 0x123, 0xfe gives 2 from its low two bits, and 0xfb and 0xfa give 3 and 2 from their
  // low three.
  b.u8(153).u16(0xf123).u8(0xfe).u8(0xfe).u8(0xfb).u8(0xfa);
  b.u16(6400).u8(0xdb).u8(0);                        // 11 011 0 11
  hvcC_t const hvcC = read_hvcC(b.get());
  EXPECT_EQ(hvcC.general_profile_space_, 2);
  EXPECT_EQ(hvcC.general_tier_flag_, 1);
  EXPECT_EQ(hvcC.general_profile_idc_, 20u);
  EXPECT_EQ(hvcC.general_profile_compatibility_flags_, 0x40000001u);
  EXPECT_EQ(hvcC.general_constraint_indicator_flags_[0], 0x90);
  EXPECT_EQ(hvcC.general_constraint_indicator_flags_[5], 0x55);
  EXPECT_EQ(hvcC.general_level_idc_, 153);
  EXPECT_EQ(hvcC.min_spatial_segmentation_idc_, 0x123);
  EXPECT_EQ(hvcC.parallelism_type_, 2);
  EXPECT_EQ(hvcC.chroma_format_idc_, 2);
  EXPECT_EQ(hvcC.bit_depth_luma_minus8_, 3);
  EXPECT_EQ(hvcC.bit_depth_chroma_minus8_, 2);
  EXPECT_EQ(hvcC.avg_frame_rate_, 6400);
  EXPECT_EQ(hvcC.constant_frame_rate_, 3);
  EXPECT_EQ(hvcC.num_temporal_layers_, 3);
  EXPECT_EQ(hvcC.temporal_id_nested_, 0);
  EXPECT_EQ(hvcC.length_size_minus_one_, 3);
  EXPECT_TRUE(hvcC.arrays_.empty());

  // Version 0 reads too.
  EXPECT_EQ(read_hvcC(hvcC_header(0, 0).get()).configuration_version_, 0);
}

TEST(hvc_util, reads_arrays)
{
  box_bytes_t b = hvcC_header(2);
  // 0xe0 is 1 1 100000: complete, reserved bit set, type 32. Two units follow, of 3 and 2 bytes,
  // and nal_units_ keeps their 16-bit lengths in front of them.
  b.u8(0xe0).u16(2).u16(3).u8(0x40).u8(0x01).u8(0xaa).u16(2).u8(0x40).u8(0x01);
  // 0x27 is 0 0 100111: not complete, type 39. An array that counts no units is still kept as an
  // array.
  b.u8(0x27).u16(0);
  hvcC_t const hvcC = read_hvcC(b.get());
  ASSERT_EQ(hvcC.arrays_.size(), 2u);
  EXPECT_EQ(hvcC.arrays_[0].array_completeness_, 1u);
  EXPECT_EQ(hvcC.arrays_[0].nal_unit_type_, 32); // the reserved bit is ignored
  EXPECT_EQ(hvcC.arrays_[0].num_nalus_, 2);
  EXPECT_EQ(trov_test::hex_of_bytes(hvcC.arrays_[0].nal_units_), "00034001aa00024001");
  EXPECT_EQ(hvcC.arrays_[1].array_completeness_, 0u);
  EXPECT_EQ(hvcC.arrays_[1].nal_unit_type_, 39);
  EXPECT_TRUE(hvcC.arrays_[1].nal_units_.empty());
}

// Cuts or extends a payload at each level of its structure: the fixed header, an array header, a
// unit's length, its bytes, the array count and the end of the box.
TEST(hvc_util, bad_boxes_fail)
{
  struct bad_t
  {
    char const* name;
    std::vector<uint8_t> payload;
    // Part of the expected message. The entries in single quotes contain the failed condition,
    // which tells apart checks that share the words "Invalid hvcC box".
    char const* text;
  };
  std::vector<uint8_t> header = hvcC_header(0).get();
  std::vector<bad_t> const cases = {
    {"22 bytes", std::vector<uint8_t>(header.begin(), header.end() - 1), "Invalid hvcC box"},
    {"version 2", hvcC_header(0, 2).get(), "Unsupported hvcC version"},
    {"array header cut", hvcC_header(1).u8(0x20).u8(0).get(), "Invalid hvcC box"},
    {"unit length past the end", hvcC_header(1).u8(0x20).u16(1).u16(4).u8(0x40).u8(1).u8(0).get(),
     "Invalid hvcC box"},
    {"second unit length cut", hvcC_header(1).u8(0x20).u16(2).u16(2).u8(0x40).u8(1).u8(0).get(),
     "'p + 2 < box_end && \"Invalid hvcC box\"'"},
    {"count past the arrays", hvcC_header(2).u8(0x20).u16(0).get(), "Invalid hvcC box"},
    {"bytes after the arrays", hvcC_header(0).u8(0).get(), "'box_end == p && \"Invalid hvcC box\"'"},
  };
  for(bad_t const& c : cases)
  {
    std::string const text = trov_test::failure_text([&] { read_hvcC(c.payload); }, TROV_415);
    EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
  }
}

TEST(hvc_util, compare_orders_records)
{
  std::vector<uint8_t> const vps = make_vps(vps_recipe_t());
  std::vector<uint8_t> const sps = make_sps(sps_recipe_t());
  hvcC_t const a = read_hvcC(hvcC_with({vps, sps}));
  hvcC_t b = a;
  EXPECT_EQ(a.compare(b), 0);
  EXPECT_TRUE(a == b);

  // Only the bytes of one parameter set differ.
  b.arrays_[1].nal_units_.back() ^= 0x40;
  EXPECT_NE(a.compare(b), 0);
  // Whether the flipped bit makes b larger or smaller depends on the bytes, so the test asks for
  // opposite signs and not for a certain one.
  EXPECT_EQ(a.compare(b), -b.compare(a));

  // A record with fewer arrays is less when the common ones are equal.
  hvcC_t const fewer = read_hvcC(hvcC_with({vps}));
  EXPECT_EQ(fewer.compare(a), -1);
  EXPECT_EQ(a.compare(fewer), 1);
  EXPECT_TRUE(fewer < a);

  // A header field decides before the arrays; constraint bytes compare as
  // unsigned bytes.
  hvcC_t c = fewer;
  // c has fewer arrays than a and would be less, but 0xff against 0 decides first. Compared as
  // signed bytes, 0xff would be -1 and turn the result around.
  c.general_constraint_indicator_flags_[5] = 0xff;
  EXPECT_EQ(a.compare(c), -1);
  hvcC_t d = a;
  d.arrays_[0].array_completeness_ = 0;
  EXPECT_EQ(d.compare(a), -1);
  // A proper prefix of the bytes is less.
  hvcC_t e = a;
  e.arrays_[1].nal_units_.pop_back();
  EXPECT_EQ(e.compare(a), -1);
}

TEST(hvc_util, codec_text)
{
  // Space 2 gives the letter 'A' + 2 - 1 = 'B', and 0x20000000, flag 2, reverses to 4. Zero bytes
  // between 90 and 01 are written out, because only trailing ones may be dropped.
  hvcC_t hvcC;
  hvcC.general_profile_space_ = 2;
  hvcC.general_profile_idc_ = 2;
  hvcC.general_profile_compatibility_flags_ = 0x20000000; // flag 2
  hvcC.general_tier_flag_ = 1;
  hvcC.general_level_idc_ = 150;
  hvcC.general_constraint_indicator_flags_ = {0x90, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(output_video_codec_format(hvcC), "B2.4.H150.90.00.00.00.00.01");
  hvcC.general_constraint_indicator_flags_ = {};
  EXPECT_EQ(output_video_codec_format(hvcC), "B2.4.H150.00");

  hvcC_t main;
  main.general_profile_idc_ = 1;
  main.general_profile_compatibility_flags_ = 0x60000000;
  main.general_level_idc_ = 123;
  main.general_constraint_indicator_flags_ = {0x80, 0, 0, 0, 0, 0};
  EXPECT_EQ(output_video_codec_format(main), "1.6.L123.80");
  main.general_profile_space_ = 3;
  // No flags at all still prints a "0", while a constraint byte below 0x10 keeps its two digits,
  // as in "0C".
  main.general_profile_compatibility_flags_ = 0;
  main.general_constraint_indicator_flags_ = {0xb0, 0x0c, 0, 0, 0, 0};
  EXPECT_EQ(output_video_codec_format(main), "C1.0.L123.B0.0C");
}

// ---------------------------------------------------------------------------
// What the parameter sets give
// ---------------------------------------------------------------------------

TEST(hvc_util, framerate)
{
  hvcC_t avg;
  // The record counts frames per 256 seconds, so 6400 / 256 = 25. No parameter set is needed for
  // this answer.
  avg.avg_frame_rate_ = 6400;
  trov::frac32_t framerate;
  ASSERT_EQ(avg.get_framerate(framerate), TROV_OK);
  EXPECT_EQ(framerate.x_, 25u);
  EXPECT_EQ(framerate.y_, 1u);

  // Nothing to say without a VPS, or with a VPS without timing and an SPS
  // without VUI.
  EXPECT_EQ(hvcC_t().get_framerate(framerate), TROV_NOP);
  hvcC_t const no_timing = read_hvcC(hvcC_with({make_vps(vps_recipe_t()), make_sps(sps_recipe_t())}));
  EXPECT_EQ(no_timing.get_framerate(framerate), TROV_NOP);
  EXPECT_EQ(read_hvcC(hvcC_with({make_vps(vps_recipe_t())})).get_framerate(framerate), TROV_NOP);

  // The VPS timing, reduced.
  vps_recipe_t timed;
  timed.timing = true;
  // 60000 / 2002 has the common factor 2 and must come back as 30000 / 1001.
  timed.num_units_in_tick = 2002;
  timed.time_scale = 60000;
  ASSERT_EQ(read_hvcC(hvcC_with({make_vps(timed)})).get_framerate(framerate), TROV_OK);
  EXPECT_EQ(framerate.x_, 30000u);
  EXPECT_EQ(framerate.y_, 1001u);

  // The SPS VUI timing.
  sps_recipe_t vui;
  vui.vui = [](rbsp_t& w) {
    // Eight zero flags lead up to the timing flag, then come 1 unit per tick and a time scale of
    // 50. The last three zeros are the POC timing, HRD and bitstream restriction flags.
    w.u(8, 0).flag(1).u(32, 1).u(32, 50).flag(0).flag(0).flag(0);
  };
  ASSERT_EQ(read_hvcC(hvcC_with({make_vps(vps_recipe_t()), make_sps(vui)})).get_framerate(framerate),
            TROV_OK);
  EXPECT_EQ(framerate.x_, 50u);
  EXPECT_EQ(framerate.y_, 1u);

  // Zero terms fail.
  timed.time_scale = 0;
  std::string text = trov_test::failure_text(
    [&] { read_hvcC(hvcC_with({make_vps(timed)})).get_framerate(framerate); }, TROV_415);
  EXPECT_NE(text.find("'vps.vps_time_scale_ && \"Invalid framerate info\"'"), std::string::npos) << text;
  // The time scale is made valid again so that its check passes and the zero tick count reaches
  // the check on the denominator.
  timed.time_scale = 25;
  timed.num_units_in_tick = 0;
  text = trov_test::failure_text(
    [&] { read_hvcC(hvcC_with({make_vps(timed)})).get_framerate(framerate); }, TROV_415);
  EXPECT_NE(text.find("'framerate.y_ && \"Invalid framerate info\"'"), std::string::npos) << text;
}

TEST(hvc_util, sample_aspect_ratio)
{
  // Hooks are plain function pointers, so the lambdas passed in cannot capture anything. They
  // write the whole VUI; the closing u(9, 0) clears the nine flags that follow the aspect ratio.
  auto sar_of = [](void (*vui)(rbsp_t&)) {
    sps_recipe_t recipe;
    recipe.vui = vui;
    return get_sar(read_hvcC(hvcC_with({make_sps(recipe)})));
  };
  auto text = [](trov::frac32_t f) { return std::to_string(f.x_) + ":" + std::to_string(f.y_); };

  EXPECT_EQ(text(get_sar(hvcC_t())), "1:1");
  EXPECT_EQ(text(get_sar(read_hvcC(hvcC_with({make_sps(sps_recipe_t())})))), "1:1");
  // Codes 13 and 16 come from the standard's table. Code 17, beyond the table, and code 0,
  // unspecified, both fall back to 1:1. Code 255 is followed by an explicit width and height, and
  // 20:12 is reduced to 5:3.
  EXPECT_EQ(text(sar_of([](rbsp_t& w) { w.flag(1).u(8, 13).u(9, 0); })), "160:99");
  EXPECT_EQ(text(sar_of([](rbsp_t& w) { w.flag(1).u(8, 16).u(9, 0); })), "2:1");
  EXPECT_EQ(text(sar_of([](rbsp_t& w) { w.flag(1).u(8, 17).u(9, 0); })), "1:1");
  EXPECT_EQ(text(sar_of([](rbsp_t& w) { w.flag(1).u(8, 0).u(9, 0); })), "1:1");
  EXPECT_EQ(text(sar_of([](rbsp_t& w) { w.flag(1).u(8, 255).u(16, 20).u(16, 12).u(9, 0); })),
            "5:3");
  // An explicit ratio with height 0 is a failure and does not fall back to 1:1 as an unknown code
  // does.
  std::string const failure = trov_test::failure_text(
    [&] { sar_of([](rbsp_t& w) { w.flag(1).u(8, 255).u(16, 20).u(16, 0).u(9, 0); }); },
    TROV_415);
  EXPECT_NE(failure.find("Invalid sample-aspect-ratio"), std::string::npos) << failure;
}

TEST(hvc_util, colour_and_scan_type)
{
  // Without an SPS the answer is still a complete nclx record, with code 2, unspecified, in the
  // three colour fields and limited range.
  trov::colr_t const none = get_colr(hvcC_t());
  EXPECT_EQ(none.colour_type_, trov::make_fourcc("nclx"));
  EXPECT_EQ(none.colour_primaries_, 2u);
  EXPECT_EQ(none.transfer_characteristics_, 2u);
  EXPECT_EQ(none.matrix_coefficients_, 2u);
  EXPECT_FALSE(none.full_range_flag_);

  sps_recipe_t recipe;
  recipe.vui = [](rbsp_t& w) {
    // No aspect ratio and no overscan, then the video signal part: format 5, full range, and a
    // colour description of 9, 18, 9. The seven zeros after it are the flags that remain in the
    // VUI.
    w.flag(0).flag(0).flag(1).u(3, 5).flag(1).flag(1).u(8, 9).u(8, 18).u(8, 9);
    w.u(7, 0);
  };
  trov::colr_t const hlg = get_colr(read_hvcC(hvcC_with({make_sps(recipe)})));
  EXPECT_EQ(hlg.colour_primaries_, 9u);
  EXPECT_EQ(hlg.transfer_characteristics_, 18u);
  EXPECT_EQ(hlg.matrix_coefficients_, 9u);
  EXPECT_TRUE(hlg.full_range_flag_);

  // Starts with the opposite of the first expected answer, so the later EXPECT_FALSE passes only
  // if the call has written the variable.
  bool progressive = true;
  EXPECT_EQ(hvcC_t().is_progressive(progressive), TROV_NOP);
  vps_recipe_t interlaced;
  interlaced.progressive = false;
  interlaced.interlaced = true;
  ASSERT_EQ(read_hvcC(hvcC_with({make_vps(interlaced)})).is_progressive(progressive), TROV_OK);
  EXPECT_FALSE(progressive);
  ASSERT_EQ(read_hvcC(hvcC_with({make_vps(vps_recipe_t())})).is_progressive(progressive), TROV_OK);
  EXPECT_TRUE(progressive);
}

TEST(hvc_util, parameter_set_arrays)
{
  std::vector<uint8_t> const vps = make_vps(vps_recipe_t());
  // Two units in the VPS array.
  box_bytes_t b = hvcC_header(1);
  // hvcC_read accepts several units in an array, as reads_arrays shows; it is get_vps that insists
  // on exactly one.
  b.u8(0xa0).u16(2).u16(static_cast<uint32_t>(vps.size())).bytes(vps);
  b.u16(static_cast<uint32_t>(vps.size())).bytes(vps);
  video_parameter_set_t record;
  std::string text = trov_test::failure_text([&] { get_vps(read_hvcC(b.get()), record); }, TROV_415);
  EXPECT_NE(text.find("'array.num_nalus_ == 1'"), std::string::npos) << text;

  // A one-byte unit.
  box_bytes_t one = hvcC_header(1);
  one.u8(0xa1).u16(1).u16(1).u8(0x42);
  seq_parameter_set_t sps;
  text = trov_test::failure_text([&] { get_sps(read_hvcC(one.get()), sps); }, TROV_415);
  EXPECT_NE(text.find("'size >= nal_unit_header_bytes()'"), std::string::npos) << text;

  // A hand-built array whose bytes do not hold its unit.
  hvcC_t hand;
  // The length says 9 but two bytes follow. hvcC_read would have refused this, so a record filled
  // by hand shows that get_sps checks the bounds itself.
  hand.arrays_.push_back(hvcC_t::array_t{1, NAL_SPS, 1, {0x00, 0x09, 0x42, 0x01}});
  text = trov_test::failure_text([&] { get_sps(hand, sps); }, TROV_415);
  EXPECT_NE(text.find("Invalid hvcC box"), std::string::npos) << text;

  EXPECT_EQ(get_sps(hvcC_t(), sps), TROV_NOP);
}

TEST(hvc_util, copy_sequence_headers_one_array_per_unit)
{
  std::vector<std::vector<uint8_t>> const units = {
    make_vps(vps_recipe_t()), make_sps(sps_recipe_t()), make_pps(trov_test::hevc::pps_recipe_t())};
  hvcC_t hev1;
  copy_sequence_headers(hev1, units, trov::make_fourcc("hev1"));
  ASSERT_EQ(hev1.arrays_.size(), 3u);
  for(std::size_t i = 0; i != 3; ++i)
  {
    EXPECT_EQ(hev1.arrays_[i].array_completeness_, 0u);
    EXPECT_EQ(hev1.arrays_[i].nal_unit_type_, 32 + i);
    EXPECT_EQ(hev1.arrays_[i].num_nalus_, 1);
    // The high byte of the length can be a plain 0 because these crafted units are far shorter
    // than 256 bytes.
    std::vector<uint8_t> const expected =
      trov_test::concat({{0, static_cast<uint8_t>(units[i].size())}, units[i]});
    EXPECT_EQ(hev1.arrays_[i].nal_units_, expected);
  }
  // The record reads back its sets.
  video_parameter_set_t vps;
  EXPECT_EQ(get_vps(hev1, vps), TROV_OK);

  hvcC_t hvc1;
  copy_sequence_headers(hvc1, units, trov::make_fourcc("hvc1"));
  EXPECT_EQ(hvc1.arrays_[2].array_completeness_, 1u);

  // Not into a record with arrays; no unit without its header.
  std::string text = trov_test::failure_text(
    [&] { copy_sequence_headers(hvc1, units, trov::make_fourcc("hvc1")); }, TROV_500);
  EXPECT_NE(text.find("hvcC.arrays_.empty()"), std::string::npos) << text;
  hvcC_t empty;
  text = trov_test::failure_text(
    [&] { copy_sequence_headers(empty, {{0x40}}, trov::make_fourcc("hev1")); }, TROV_415);
  EXPECT_NE(text.find("size >= nal_unit_header_bytes()"), std::string::npos) << text;
  // A unit that a 16-bit length cannot hold.
  std::vector<uint8_t> big(0x10000, 0x11);
  // Makes the unit look like an SPS, type 0x42 >> 1 = 33. Its 0x10000 bytes are one more than a
  // 16-bit length can express.
  big[0] = 0x42;
  text = trov_test::failure_text(
    [&] { copy_sequence_headers(empty, {big}, trov::make_fourcc("hev1")); }, TROV_415);
  EXPECT_NE(text.find("Parameter set too large for hvcC"), std::string::npos) << text;
  // Neither failed call may leave a half-written array behind; the second one also relies on this,
  // since a record with arrays is refused.
  EXPECT_TRUE(empty.arrays_.empty());
}

} // namespace
