/*
 * Tests the reading and writing of AVC parameter sets, plus the NAL unit plumbing beneath them.
 * Hand-made units come from syntax builders, go through parse_sps or parse_pps, and are written
 * again; the result is compared as bytes, or as records where a scaling list ended early and the
 * bytes must differ. A table of bad units and truncated real units then checks that failures carry
 * TROV_415. The last part walks real streams beside their traces, comparing the elements one by
 * one. A PPS can only be parsed against a list that already holds its SPS, so the tests build that
 * list first.
 */
#include "codec/avc_parameter_sets.h"

#include "codec/avc_syntax.h"
#include "codec/avc_test_streams.h"
#include "codec/avc_util.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace trov::avc;
using namespace trov_test;

// The id is compared on its own, so a changed id fails the test whatever compare_sps takes into
// account.
bool same_sps(sps_t const& a, sps_t const& b)
{
  return compare_sps(a, b) == 0 &&
         a.seq_parameter_set_id_ == b.seq_parameter_set_id_;
}

// Both ids are compared on their own here: the PPS's own id and the id of the SPS it refers to.
bool same_pps(pps_t const& a, pps_t const& b)
{
  return compare_pps(a, b) == 0 &&
         a.pic_parameter_set_id_ == b.pic_parameter_set_id_ &&
         a.seq_parameter_set_id_ == b.seq_parameter_set_id_;
}

// ---------------------------------------------------------------------------
// Hand-made parameter sets
// ---------------------------------------------------------------------------

TEST(AvcSps, BaselineKeepsChromaDefaults)
{
  std::vector<uint8_t> const nal = sps_syntax_t().nal();
  // 67 is nal_ref_idc 3 with type 7, 42 is profile 66, c0 sets the first two constraint flags and
  // 1e is level 30. ASSERT stops here, since the field checks below mean nothing if the builder
  // made another unit.
  ASSERT_EQ(hex_of_bytes(nal).substr(0, 8), "6742c01e");
  sps_t const sps = parse_sps(nal);
  EXPECT_EQ(sps.profile_idc_, 66);
  EXPECT_EQ(sps.constraint_flags_, 0xc0);
  EXPECT_EQ(sps.level_idc_, 30);
  // Profile 66 carries no chroma or bit depth elements, so these three values are not read from
  // the unit. They are what the parser must fill in: 4:2:0 with 8-bit samples.
  EXPECT_EQ(sps.chroma_format_idc_, 1);
  EXPECT_EQ(sps.bit_depth_luma_minus8_, 0u);
  EXPECT_EQ(sps.bit_depth_chroma_minus8_, 0u);
  // Sizes are stored minus one, in macroblocks: 19 and 14 mean 20 x 15 macroblocks, or 320 x 240
  // samples.
  EXPECT_EQ(sps.pic_width_in_mbs_minus1_, 19u);
  EXPECT_EQ(sps.pic_height_in_map_units_minus1_, 14u);
  EXPECT_EQ(sps.frame_mbs_only_flag_, 1u);
  // The writer reproduces the unit exactly.
  EXPECT_EQ(hex_of_bytes(write_sps(sps)), hex_of_bytes(nal));
}

TEST(AvcSps, High444ReadsSeparateColourPlaneAndTwelveLists)
{
  sps_syntax_t syntax;
  syntax.profile_idc_ = 244;
  // Format 3 is the one that brings separate_colour_plane_flag into the unit and raises the list
  // count from 8 to 12: six 4x4 lists, then six 8x8 lists.
  syntax.chroma_format_idc_ = 3;
  syntax.separate_colour_plane_ = true;
  syntax.scaling_ = true;
  syntax.scaling_lists_.resize(12);
  // Lists start from 8, so a first delta of -8 gives 0, which stands for "use default". The parser
  // sets the flag and leaves the entries at 8, as checked below.
  syntax.scaling_lists_[0] = {-8};        // use-default
  // A full list of 16 deltas: 8 + 2 = 10, then zeros that keep 10 to the end. It never reaches 0,
  // so it neither ends early nor sets the use-default flag.
  syntax.scaling_lists_[5] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  syntax.scaling_lists_[11] = {1, -9};    // 9, then next 0: repeat 9
  sps_t const sps = parse_sps(syntax.nal());
  EXPECT_EQ(sps.chroma_format_idc_, 3);
  EXPECT_TRUE(sps.separate_colour_plane_flag_);
  EXPECT_TRUE(sps.seq_scaling_matrix_present_flag_);
  scaling_matrix_t const& m = sps.scaling_matrix_;
  EXPECT_TRUE(m.scaling_list_present_flag_[0]);
  EXPECT_TRUE(m.use_default_scaling_matrix_4x4_flag_[0]);
  for(uint8_t v : m.scaling_list_4x4_[0])
    EXPECT_EQ(v, 8);
  for(uint8_t v : m.scaling_list_4x4_[5])
    EXPECT_EQ(v, 10);
  EXPECT_FALSE(m.use_default_scaling_matrix_4x4_flag_[5]);
  EXPECT_TRUE(m.scaling_list_present_flag_[11]);
  // List 11 of the unit is 8x8 list 5, because the first six numbers belong to the 4x4 lists.
  for(uint8_t v : m.scaling_list_8x8_[5])
    EXPECT_EQ(v, 9);
  // An empty entry in scaling_lists_ means the present flag is written as 0.
  EXPECT_FALSE(m.scaling_list_present_flag_[6]);

  // Read back from what the writer made: the same record. The early end of
  // list 11 is written out entry by entry.
  std::vector<uint8_t> const written = write_sps(sps);
  EXPECT_TRUE(same_sps(parse_sps(written), sps));
  // The two deltas 1 and -9 take 3 + 9 = 12 bits. Written out in full, list 11 takes 3 bits for
  // the 1 and one bit for each of 63 zero deltas, 66 in all.
  EXPECT_GT(written.size(), syntax.nal().size());
}

TEST(AvcSps, UseDefaultListIsWrittenAsSingleDelta)
{
  // One 4x4 list with the use-default flag: present flag, then se(-8).
  scaling_matrix_t m;
  m.scaling_list_present_flag_[0] = true;
  m.use_default_scaling_matrix_4x4_flag_[0] = true;
  uint8_t buffer[16] = {};
  trov::mem_writer_t sink(buffer, buffer + sizeof buffer);
  trov::bit_writer_t os(sink);
  // The last argument is the number of lists to write. With 1, no present flags of further lists
  // follow, so the stop bit comes right after the delta.
  write_scaling_matrix(os, m, 1);
  trov::write_rbsp_trailing_bits(os);
  // 1, se(-8) = ue(16) = 000010001, stop bit: 1 0000 1000 1 1 -> 0x84 0x60
  EXPECT_EQ(hex_of_bytes(buffer, sink.position() - buffer), "8460");
}

TEST(AvcSps, ScalingListJumpIsWrittenAsSmallestDelta)
{
  // From 8 to 200 the delta is 192, reduced into -128..127: -64.
  scaling_matrix_t m;
  m.scaling_list_present_flag_[0] = true;
  // All entries are equal, so the first delta carries the whole jump and the other 15 must be 0.
  for(uint8_t& v : m.scaling_list_4x4_[0])
    v = 200;
  uint8_t buffer[64] = {};
  trov::mem_writer_t sink(buffer, buffer + sizeof buffer);
  trov::bit_writer_t os(sink);
  write_scaling_matrix(os, m, 1);
  trov::write_rbsp_trailing_bits(os);

  // The raw syntax is read here element by element, so an error that the writer and
  // read_scaling_matrix share cannot hide.
  trov::rbsp_bitstream_t is(buffer, sink.position());
  EXPECT_EQ(is.read_bit(), 1u);
  EXPECT_EQ(trov::read_se(is), -64);
  for(int i = 1; i != 16; ++i)
    EXPECT_EQ(trov::read_se(is), 0);

  // The first reader has used up its bits, so a second one starts again from the buffer. The
  // parser must undo the wrap: (8 - 64 + 256) % 256 = 200.
  trov::rbsp_bitstream_t again(buffer, sink.position());
  scaling_matrix_t const read = read_scaling_matrix(again, 1);
  EXPECT_EQ(read.scaling_list_4x4_[0][0], 200);
  EXPECT_EQ(read.scaling_list_4x4_[0][15], 200);
}

TEST(AvcSps, RoundTripOfEveryOptionalPart)
{
  sps_syntax_t s;
  s.profile_idc_ = 100;
  s.constraint_ = 0;
  s.level_ = 41;
  s.sps_id_ = 31;
  s.chroma_format_idc_ = 2;
  s.bit_depth_luma_minus8_ = 2;
  s.bit_depth_chroma_minus8_ = 2;
  s.scaling_ = true;
  // List 1 runs 11, 9, 9, 14 and then hits 0, so 14 repeats. List 6 is the first 8x8 list and uses
  // the default. List 7 takes both extreme deltas: 8 + 127 = 135, 135 - 128 = 7, then 7 - 7 = 0,
  // so 7 repeats.
  s.scaling_lists_ = {{}, {3, -2, 0, 5, -14}, {}, {}, {}, {}, {-8}, {127, -128, -7}};
  // The largest value accepted; 13 is among the bad cases below.
  s.log2_max_frame_num_minus4_ = 12;
  s.poc_type_ = 1;
  s.offset_for_non_ref_pic_ = -5;
  s.offset_for_top_to_bottom_field_ = 7;
  // The longest cycle accepted; 256 is among the bad cases below.
  s.cycle_ = 255;
  for(int i = 0; i != 255; ++i)
    s.offsets_.push_back(i % 2 ? 1 : -1);
  // The last two offsets get values of their own, so a table cut short or shifted by one entry
  // shows up in the checks.
  s.offsets_[253] = 253;
  s.offsets_[254] = -254;
  s.frame_mbs_only_ = false;
  s.mbaff_ = true;
  s.crop_ = true;
  s.crop_offsets_[0] = 1;
  s.crop_offsets_[1] = 2;
  s.crop_offsets_[2] = 3;
  s.crop_offsets_[3] = 4;
  s.vui_ = true;
  s.aspect_ = true;
  // 255 is the code that makes the explicit width and height follow in the unit; for other codes
  // sar_ would not be present.
  s.aspect_idc_ = 255;
  s.sar_[0] = 64;
  s.sar_[1] = 45;
  s.timing_ = true;
  s.num_units_in_tick_ = 1001;
  s.time_scale_ = 60000;
  s.fixed_frame_rate_ = true;
  s.nal_hrd_ = true;
  s.vcl_hrd_ = true;
  s.cpb_cnt_minus1_ = 5;
  s.restriction_ = true;

  sps_t const sps = parse_sps(s.nal());
  // Parsing is checked against literal numbers first. The round trip alone would also pass if
  // reader and writer shared the same mistake.
  EXPECT_EQ(sps.seq_parameter_set_id_, 31);
  EXPECT_EQ(sps.pic_order_cnt_type_, 1);
  EXPECT_EQ(sps.num_ref_frames_in_pic_order_cnt_cycle_, 255);
  EXPECT_EQ(sps.offset_for_ref_frame_[254], -254);
  EXPECT_EQ(sps.offset_for_ref_frame_[253], 253);
  EXPECT_EQ(sps.vui_parameters_.nal_hrd_parameters_.cpb_cnt_minus1_, 5);
  // The builder gives each entry its own value: 1005 at entry 5 here and 1031 at entry 31 in the
  // next test, so a wrong index cannot go unnoticed.
  EXPECT_EQ(sps.vui_parameters_.nal_hrd_parameters_.bit_rate_value_minus1_[5],
            1005u);
  EXPECT_TRUE(sps.vui_parameters_.nal_hrd_parameters_.cbr_flag_[5]);
  // cpb_cnt_minus1_ sets the count of the NAL table only; the VCL table has two entries. The
  // different sizes reveal a parser or writer that mixes up the two tables.
  EXPECT_EQ(sps.vui_parameters_.vcl_hrd_parameters_.cpb_cnt_minus1_, 1);
  EXPECT_EQ(sps.vui_parameters_.max_dec_frame_buffering_, 5u);
  EXPECT_EQ(sps.vui_parameters_.chroma_sample_loc_type_bottom_field_, 2u);
  EXPECT_EQ(sps.scaling_matrix_.scaling_list_8x8_[1][0], 135);
  EXPECT_EQ(sps.scaling_matrix_.scaling_list_8x8_[1][1], 7);
  EXPECT_TRUE(sps.scaling_matrix_.use_default_scaling_matrix_8x8_flag_[0]);

  // Lists that ended early are the only difference: the record survives.
  std::vector<uint8_t> const written = write_sps(sps);
  EXPECT_TRUE(same_sps(parse_sps(written), sps));
}

TEST(AvcSps, LargestHrdTableRoundTrips)
{
  sps_syntax_t s;
  s.vui_ = s.nal_hrd_ = true;
  // The count is stored minus one, so 31 means 32 entries, the most the parser takes. A value of
  // 32 must be refused, as the bad cases check.
  s.cpb_cnt_minus1_ = 31;
  sps_t const sps = parse_sps(s.nal());
  hrd_parameters_t const& hrd = sps.vui_parameters_.nal_hrd_parameters_;
  EXPECT_EQ(hrd.cpb_cnt_minus1_, 31);
  EXPECT_EQ(hrd.bit_rate_value_minus1_[31], 1031u);
  EXPECT_EQ(hrd.cpb_size_value_minus1_[31], 2031u);
  EXPECT_TRUE(hrd.cbr_flag_[31]);
  EXPECT_EQ(hrd.time_offset_length_, 24);
  // No scaling list is involved, so the bytes must match as well as the fields.
  EXPECT_EQ(hex_of_bytes(write_sps(sps)), hex_of_bytes(s.nal()));
}

TEST(AvcSps, TooLargeForItsBufferFailsOnWriting)
{
  // 255 offsets of 31 bits do not fit the 255 bytes of an SPS RBSP.
  sps_syntax_t s;
  s.poc_type_ = 1;
  s.cycle_ = 255;
  // The se code for -30000 is code number 60000. 60001 needs 16 bits, and with 15 leading zeros
  // the code is 31 bits long. 255 of them make 7905 bits, almost 1000 bytes.
  s.offsets_.assign(255, -30000);
  // Parsing stays outside the checked lambda: the unit is legal to read, and only write_sps may
  // fail.
  sps_t const sps = parse_sps(s.nal());
  trov_test::expect_failure([&] { write_sps(sps); }, TROV_415,
                             "Error writing to bitstream");
}

TEST(AvcPps, RoundTripOfSliceGroupMapsAndTail)
{
  // The default SPS is 4:2:0 and 20 x 15 macroblocks; the cases below are sized to fit it.
  std::vector<sps_t> const sps = {parse_sps(sps_syntax_t().nal())};
  std::vector<pps_syntax_t> cases(5);
  cases[0].num_slice_groups_minus1_ = 1;
  cases[0].map_type_ = 0;
  cases[0].run_length_minus1_ = {5, 7};
  cases[1].num_slice_groups_minus1_ = 3;
  cases[1].map_type_ = 2;
  // Three rectangles for groups 0 to 2, with group 3 taking the rest. At 20 units a row, 0 to 21
  // runs from row 0, column 0 to row 1, column 1, so it is a 2 x 2 square; the other two pairs are
  // squares of the same size.
  cases[1].top_left_bottom_right_ = {0, 21, 22, 43, 44, 65};
  cases[2].num_slice_groups_minus1_ = 1;
  cases[2].map_type_ = 4;
  cases[2].change_direction_ = true;
  cases[2].change_rate_minus1_ = 9;
  cases[3].num_slice_groups_minus1_ = 7;
  cases[3].map_type_ = 6;
  // 299 means 300 map units, the 20 x 15 of the SPS. With eight groups each id takes 3 bits, and i
  // % 8 uses every id.
  cases[3].pic_size_in_map_units_minus1_ = 299;
  for(uint32_t i = 0; i != 300; ++i)
    cases[3].slice_group_ids_.push_back(i % 8);
  cases[4].pps_id_ = 255;
  cases[4].cabac_ = true;
  // 31 is the largest value accepted for either list; 32 is among the bad cases.
  cases[4].l0_ = 31;
  cases[4].l1_ = 31;
  cases[4].weighted_pred_ = true;
  cases[4].weighted_bipred_idc_ = 2;
  cases[4].qp_ = -26;
  cases[4].qs_ = 25;
  cases[4].cqo_ = -12;
  cases[4].redundant_pic_cnt_ = true;
  cases[4].tail_ = true;
  cases[4].transform_8x8_ = true;
  cases[4].scaling_ = true;
  // The 8x8 transform is on and chroma is not 4:4:4, so there are 6 + 2 = 8 lists. List 0 becomes
  // 9 and ends early; list 7 is the second 8x8 list and uses the default.
  cases[4].scaling_lists_ = {{1, -9}, {}, {}, {}, {}, {}, {}, {-8}};
  cases[4].second_cqo_ = 12;

  for(std::size_t i = 0; i != cases.size(); ++i)
  {
    SCOPED_TRACE(i);
    std::vector<uint8_t> const nal = cases[i].nal();
    pps_t const pps = parse_pps(nal, sps);
    // The writer needs the SPS too, because chroma_format_idc decides how many 8x8 lists belong in
    // the PPS.
    std::vector<uint8_t> const written = write_pps(pps, sps[0]);
    EXPECT_TRUE(same_pps(parse_pps(written, sps), pps));
    if(i != 4) // case 4 has a list that ended early
    {
      EXPECT_EQ(hex_of_bytes(written), hex_of_bytes(nal));
    }
  }

  pps_t const map0 = parse_pps(cases[0].nal(), sps);
  EXPECT_EQ(map0.run_length_minus1_[1], 7u);
  pps_t const map6 = parse_pps(cases[3].nal(), sps);
  // ASSERT, because the next line reads entry 299 and would run past a shorter vector.
  ASSERT_EQ(map6.slice_group_id_.size(), 300u);
  EXPECT_EQ(map6.slice_group_id_[299], 299u % 8);
  pps_t const tail = parse_pps(cases[4].nal(), sps);
  EXPECT_TRUE(tail.extension_present_);
  EXPECT_EQ(tail.second_chroma_qp_index_offset_, 12);
  EXPECT_EQ(tail.pic_init_qp_minus26_, -26);
  EXPECT_TRUE(tail.scaling_matrix_.use_default_scaling_matrix_8x8_flag_[1]);
  // A default PPS stops before the transform_8x8_mode_flag tail. No flag in the syntax announces
  // that tail; the parser has to tell from whether data is left before the trailing bits.
  EXPECT_FALSE(parse_pps(pps_syntax_t().nal(), sps).extension_present_);
}

TEST(AvcPps, HeaderBytesAreFixed)
{
  // nal_ref_idc 1 on reading becomes 3 on writing.
  std::vector<sps_t> const sps = {parse_sps(sps_syntax_t().nal())};
  // 0x28 and 0x68 share type 8 in the low five bits and differ in nal_ref_idc alone, 1 against 3.
  // The SPS below does the same with 0x27 and 0x67.
  std::vector<uint8_t> const nal = pps_syntax_t().bits().nal(0x28);
  EXPECT_EQ(write_pps(parse_pps(nal, sps), sps[0])[0], 0x68);
  std::vector<uint8_t> sps_nal = sps_syntax_t().bits().nal(0x27);
  sps_nal.push_back(0); // a trailing zero byte is dropped
  std::vector<uint8_t> const written = write_sps(parse_sps(sps_nal));
  EXPECT_EQ(written[0], 0x67);
  // The rest of the unit keeps its length; the one byte lost is the zero added above.
  EXPECT_EQ(written.size(), sps_nal.size() - 1);
}

TEST(AvcPps, MissingSpsFailsBeforeAnythingElse)
{
  pps_syntax_t p;
  p.sps_id_ = 3;
  std::vector<sps_t> const sps = {parse_sps(sps_syntax_t().nal())};
  // The only SPS in the list has another id. The parser cannot go on without the right one, since
  // the length of the scaling part depends on its chroma format.
  trov_test::expect_failure([&] { parse_pps(p.nal(), sps); }, TROV_415,
                             "Missing SPS id=3");
}

// ---------------------------------------------------------------------------
// Bad input: every count is bounded, every failure is TROV_415 with a text
// ---------------------------------------------------------------------------

struct bad_case_t
{
  char const* name_;
  // A function and not the bytes themselves, so that a unit is built in the loop, after
  // SCOPED_TRACE has named its case.
  std::function<std::vector<uint8_t>()> nal_;
  // Looked for anywhere in the failure text, so a distinctive piece of the message is enough.
  char const* text_;
};

std::string thirty_three_zeros()
{
  // 33 zeros, the 1, then the 33 bits such a code would need. The code is complete, so the failure
  // must come from the limit on zeros and not from running out of data.
  return std::string(33, '0') + "1" + std::string(33, '0');
}

TEST(AvcParameterSetsBadInput, EveryCountAndCodeIsChecked)
{
  auto sps_with = [](std::function<void(sps_syntax_t&)> const& change) {
    // The inner lambda copies change. The std::function passed in is a temporary that is gone by
    // the time the unit is built.
    return [change] {
      sps_syntax_t s;
      change(s);
      return s.nal();
    };
  };
  auto pps_with = [](std::function<void(pps_syntax_t&)> const& change) {
    return [change] {
      pps_syntax_t p;
      change(p);
      return p.nal();
    };
  };
  // Most limits are tried one past the largest legal value, and some with a huge value that a
  // signed or wrapping comparison might let through. For instance 0xffffffff, used for the l1
  // count, becomes 0 when 1 is added.
  std::vector<bad_case_t> const cases = {
    {"sps cpb_cnt_minus1 32",
     sps_with([](sps_syntax_t& s) {
       s.vui_ = s.nal_hrd_ = true;
       s.cpb_cnt_minus1_ = 32;
     }),
     "Invalid cpb_cnt_minus1 in hrd_parameters"},
    {"sps cpb_cnt_minus1 huge",
     sps_with([](sps_syntax_t& s) {
       s.vui_ = s.nal_hrd_ = true;
       // As a signed 32-bit number this is -16, which would pass a plain "greater than 31" test.
       s.cpb_cnt_minus1_ = 0xfffffff0;
     }),
     "Invalid cpb_cnt_minus1 in hrd_parameters"},
    {"sps cycle 256",
     sps_with([](sps_syntax_t& s) {
       s.poc_type_ = 1;
       // Cut down to one byte, 256 would turn into 0 and look like an empty cycle, so the check
       // has to come before any narrowing.
       s.cycle_ = 256;
       s.offsets_.assign(256, 1);
     }),
     "Invalid num_ref_frames_in_pic_order_cnt_cycle in SPS"},
    {"sps chroma_format_idc 4",
     sps_with([](sps_syntax_t& s) {
       s.profile_idc_ = 100;
       s.chroma_format_idc_ = 4;
     }),
     "Invalid chroma_format_idc in SPS"},
    {"sps log2_max_frame_num_minus4 13",
     sps_with([](sps_syntax_t& s) { s.log2_max_frame_num_minus4_ = 13; }),
     "Invalid log2_max_frame_num_minus4 in SPS"},
    {"sps log2_max_pic_order_cnt_lsb_minus4 29",
     sps_with([](sps_syntax_t& s) {
       s.poc_type_ = 0;
       // The field width would be 29 + 4 = 33 bits, more than a 32-bit value can hold.
       s.log2_max_poc_lsb_minus4_ = 29;
     }),
     "Invalid log2_max_pic_order_cnt_lsb_minus4 in SPS"},
    {"sps delta_scale 128",
     sps_with([](sps_syntax_t& s) {
       s.profile_idc_ = 100;
       s.scaling_ = true;
       s.scaling_lists_ = {{128}};
     }),
     "delta >= -128 && delta <= 127"},
    {"sps delta_scale -129",
     sps_with([](sps_syntax_t& s) {
       s.profile_idc_ = 100;
       s.scaling_ = true;
       // The bad delta is the second one of list 6, so the range check is tried inside an 8x8 list
       // and after a delta that was accepted.
       s.scaling_lists_ = {{}, {}, {}, {}, {}, {}, {5, -129}};
     }),
     "delta >= -128 && delta <= 127"},
    {"sps 33 leading zeros",
     sps_with([](sps_syntax_t& s) { s.sps_id_code_ = thirty_three_zeros(); }),
     "Invalid Exp-Golomb code: more than 32 leading zero bits"},
    {"sps truncated",
     [] {
       std::vector<uint8_t> nal = sps_syntax_t().nal();
       // The cut takes away the end of the unit, trailing bits included, so the parser runs out of
       // data in the middle of the syntax.
       nal.resize(nal.size() - 2);
       return nal;
     },
     "Error parsing bitstream"},
    {"sps extra bits after vui",
     sps_with([](sps_syntax_t& s) {
       s.vui_ = true;
       s.extra_ = "10101010";
     }),
     "(trov::read)"},
    {"sps extra byte after vui",
     sps_with([](sps_syntax_t& s) {
       s.vui_ = true;
       s.extra_ = "11111111";
     }),
     "(trov::read)"},
    {"sps no stop bit",
     sps_with([](sps_syntax_t& s) {
       s.truncate_ = true;
       // The first extra bit is 0 and is read where the stop bit, a 1, has to be.
       s.extra_ = "001";
     }),
     "rbsp_stop_one_bit == 1"},
    {"pps num_slice_groups_minus1 8",
     pps_with([](pps_syntax_t& p) {
       p.num_slice_groups_minus1_ = 8;
       // All nine run lengths are supplied, so the unit is complete and only the group count can
       // be the reason for the failure.
       p.run_length_minus1_.assign(9, 1);
     }),
     "pps.num_slice_groups_minus1_ <= 7"},
    {"pps slice group map larger than the unit",
     pps_with([](pps_syntax_t& p) {
       p.num_slice_groups_minus1_ = 1;
       p.map_type_ = 6;
       // The count has to be checked before the map is allocated. Otherwise a unit with 40 one-bit
       // ids would ask for about four billion entries.
       p.pic_size_in_map_units_minus1_ = 0xfffffff0;
       p.slice_group_ids_.assign(40, 1);
     }),
     "Invalid pic_size_in_map_units_minus1 in PPS"},
    {"pps num_ref_idx_l0_default_active_minus1 32",
     pps_with([](pps_syntax_t& p) { p.l0_ = 32; }),
     "Invalid num_ref_idx_l0_default_active_minus1 in PPS"},
    {"pps num_ref_idx_l1_default_active_minus1 huge",
     pps_with([](pps_syntax_t& p) { p.l1_ = 0xffffffff; }),
     "Invalid num_ref_idx_l1_default_active_minus1 in PPS"},
    {"pps 33 leading zeros",
     [] {
       // The PPS id is the very first element, so the overlong code can stand alone with trailing
       // bits behind it.
       trov_test::bits_t b;
       b.raw(thirty_three_zeros()).trailing();
       return b.nal(0x68);
     },
     "Invalid Exp-Golomb code: more than 32 leading zero bits"},
    {"pps delta_scale 200",
     pps_with([](pps_syntax_t& p) {
       p.tail_ = p.scaling_ = true;
       // Six lists because the 8x8 transform is off. The bad delta sits in the second of them.
       p.scaling_count_ = 6;
       p.scaling_lists_ = {{}, {200}};
     }),
     "delta >= -128 && delta <= 127"},
    {"pps truncated", pps_with([](pps_syntax_t& p) { p.truncate_ = true; }),
     "Missing rbsp_trailing_bits"},
  };

  // The PPS cases need a matching SPS, or they would all fail with the missing SPS message and
  // never reach the check they are meant for.
  std::vector<sps_t> const sps = {parse_sps(sps_syntax_t().nal())};
  for(bad_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    std::vector<uint8_t> const nal = c.nal_();
    std::string const text = trov_test::failure_text(
      [&] {
        // The low five bits of the first byte are the unit type, which picks the parser, so SPS
        // and PPS cases can share one table.
        if((nal[0] & 0x1f) == NAL_SPS)
          parse_sps(nal);
        else
          parse_pps(nal, sps);
      },
      TROV_415);
    EXPECT_NE(text.find(c.text_), std::string::npos) << text;
  }
}

TEST(AvcParameterSetsBadInput, TruncatedRealUnitsFailCleanly)
{
  // Every prefix of real parameter sets fails with TROV_415, never reads
  // outside the prefix (the sanitizer build checks that).
  avc_streams_t& streams = avc_streams_t::instance();
  for(std::string const name : {"cqm_custom", "hrd", "vui"})
  {
    auto const& s = streams.get(name);
    // Starts empty for each stream, so parameter sets of one stream cannot serve the PPS of
    // another.
    std::vector<sps_t> sps;
    for(auto const& nal : s.vcl_and_ps_)
    {
      uint8_t const type = nal[0] & 0x1f;
      if(type != NAL_SPS && type != NAL_PPS)
        continue;
      // n starts at 1, the header byte alone, and ends at size - 2; for a 10-byte unit the
      // prefixes have 1 to 8 bytes.
      for(std::size_t n = 1; n + 1 < nal.size(); ++n)
      {
        // The prefix is copied into a vector of its own. A read past its end then leaves the
        // allocation, while a pointer into nal would still find valid bytes there.
        std::vector<uint8_t> cut(nal.begin(),
                                 nal.begin() + static_cast<std::ptrdiff_t>(n));
        trov::exception const e = trov_test::thrown_by([&] {
          if(type == NAL_SPS)
            parse_sps(cut);
          else
            parse_pps(cut, sps);
        });
        EXPECT_EQ(e.get_result(), TROV_415) << name << " " << n;
      }
      // The whole SPS joins the list after its prefixes are done, so the prefixes of a later PPS
      // fail because they are cut and not because the SPS is missing.
      if(type == NAL_SPS)
        sps.push_back(parse_sps(nal));
    }
  }
}

// ---------------------------------------------------------------------------
// Emulation prevention, trailing zeros, NAL headers
// ---------------------------------------------------------------------------

TEST(AvcEmulationPrevention, EscapesAndUnescapes)
{
  struct row_t
  {
    char const* in_;
    char const* escaped_;
  };
  // An escape byte 03 goes in when two zeros are followed by a byte of 03 or less, so 04 stays as
  // it is. A 03 in the data is escaped as well, or the reader would drop it. After each escape the
  // count of zeros starts again.
  for(row_t const& r : {row_t{"000001", "00000301"},
                        row_t{"00000000", "0000030000"},
                        row_t{"000004", "000004"},
                        row_t{"0000000000000000", "0000030000030000030000"},
                        row_t{"00000300", "0000030300"},
                        row_t{"", ""}})
  {
    std::vector<uint8_t> const in = bytes_of_hex(r.in_);
    std::vector<uint8_t> const out = escape_rbsp(in.data(), in.data() + in.size());
    EXPECT_EQ(hex_of_bytes(out), r.escaped_) << r.in_;
    // Removing escapes can only shrink the data, so the escaped size is room enough.
    std::vector<uint8_t> back(out.size());
    uint32_t zeros = 0;
    uint8_t* end = trov::remove_emulation_prevention(
      back.data(), out.data(), out.data() + out.size(), zeros);
    EXPECT_EQ(hex_of_bytes(back.data(), end - back.data()), r.in_);
  }

  // Only the 03 right after the two zeros is dropped. It resets the zero count, so the second 03
  // is data and stays.
  std::vector<uint8_t> const twice = bytes_of_hex("00000303");
  std::vector<uint8_t> out(4);
  uint32_t zeros = 0;
  uint8_t* end = trov::remove_emulation_prevention(
    out.data(), twice.data(), twice.data() + 4, zeros);
  EXPECT_EQ(hex_of_bytes(out.data(), end - out.data()), "000003");
}

TEST(AvcEmulationPrevention, WorstCaseFitsTheReservedRoom)
{
  // A run of zeros needs an escape byte every two bytes: half the size, not
  // a third.
  for(std::size_t n : {1u, 2u, 3u, 11u, 100u, 1001u})
  {
    std::vector<uint8_t> const zeros(n, 0);
    std::vector<uint8_t> const out =
      escape_rbsp(zeros.data(), zeros.data() + n);
    // The escape goes before every second zero after the first two: 3 zeros give 4 bytes and 11
    // give 16. Two zeros at the very end get none, because no byte follows them here.
    EXPECT_EQ(out.size(), n + (n - 1) / 2) << n;
  }
}

TEST(AvcEmulationPrevention, CarriesTheZeroCountAcrossPieces)
{
  std::vector<uint8_t> const a = bytes_of_hex("1100");
  std::vector<uint8_t> const b = bytes_of_hex("0001");
  uint8_t out[8];
  uint32_t zeros = 0;
  // The first piece ends in one zero. The second starts with another, so its 01 is the byte that
  // needs the escape, though neither piece shows that alone. A count that began again at 0 would
  // miss it.
  uint8_t* p = copy_with_emulation_prevention(out, a.data(), a.data() + 2, zeros);
  EXPECT_EQ(zeros, 1u);
  p = copy_with_emulation_prevention(p, b.data(), b.data() + 2, zeros);
  EXPECT_EQ(hex_of_bytes(out, p - out), "1100000301");
}

TEST(AvcNal, HeaderSizesAndTrailingZeros)
{
  // The types are in the low five bits: 0x41 is type 1 with a one-byte header, 0x6e is type 14
  // with three extension bytes.
  uint8_t const type1[] = {0x41, 0x9a, 0x00, 0x00};
  uint8_t const type14[] = {0x6e, 0x80, 0x00, 0x00, 0x55};
  // For type 21 the top bit of the second byte decides: set, two extension bytes follow the first
  // byte; clear, three do.
  uint8_t const type21a[] = {0x75, 0x80, 0x00, 0x55};
  uint8_t const type21b[] = {0x75, 0x00, 0x00, 0x00, 0x55};
  // Type 20 would have a four-byte header, but the unit has two bytes. The size is held to the
  // unit's length, so the payload cannot start past its end.
  uint8_t const type20short[] = {0x74, 0x00};
  EXPECT_EQ(nal_header_size(type1, sizeof type1), 1u);
  EXPECT_EQ(nal_header_size(type14, sizeof type14), 4u);
  EXPECT_EQ(nal_header_size(type21a, sizeof type21a), 3u);
  EXPECT_EQ(nal_header_size(type21b, sizeof type21b), 4u);
  EXPECT_EQ(nal_header_size(type20short, sizeof type20short), 2u);

  // The RBSP of type1 is the single byte 9a.
  trov::rbsp_bitstream_t is = nal_t(type1, sizeof type1).rbsp_reader();
  // size() counts bits. The two trailing zero bytes are gone, which leaves one byte.
  EXPECT_EQ(is.size(), 8u);
  // All-zero payload: empty, never before the header.
  uint8_t const zeros[] = {0x41, 0, 0};
  EXPECT_EQ(nal_t(zeros, 3).rbsp_reader().size(), 0u);
  // The range starts after the header, so stripping stops there and returns its start, an empty
  // payload.
  EXPECT_EQ(trov::strip_trailing_zeros(zeros + 1, zeros + 3), zeros + 1);
  EXPECT_EQ(nal_t(type20short, 2).rbsp_reader().size(), 0u);
}

TEST(AvcNalIterator, WalksAndRejectsBadPrefixes)
{
  std::vector<uint8_t> const sample =
    bytes_of_hex("00000002" "6588" "00000001" "06" "0003" "414243");
  trov::nal_iterator_t it(sample.data(), sample.data() + sample.size(), 4);
  std::vector<uint32_t> sizes;
  // The limit of two matters: five bytes remain after the second unit, so at_end() is still false
  // and another read with a 4-byte prefix would fail.
  while(!it.at_end() && sizes.size() < 2)
  {
    uint32_t const size = it.read_nal_size();
    sizes.push_back(size);
    // read_nal_size has already moved past the prefix, so the step here covers the payload alone.
    it.advance(size);
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{2, 1}));
  // The rest, 00 03 41 42 43, is too short for a 4-byte prefix... and as a
  // 2-byte prefix it counts 3 bytes.
  EXPECT_EQ(trov::nal_iterator_t(it.pos_, it.last_, 2).read_nal_size(), 3u);

  // Returns the exception itself, so a caller can check both code and text. bytes lives until the
  // lambda returns, which keeps the iterator's pointers valid during the read.
  auto code_of = [](std::string const& hex, uint32_t prefix) {
    std::vector<uint8_t> const bytes = bytes_of_hex(hex);
    trov::nal_iterator_t i(bytes.data(), bytes.data() + bytes.size(), prefix);
    return trov_test::thrown_by([&] { i.read_nal_size(); });
  };
  trov::exception const missing_size = code_of("000000", 4);
  EXPECT_EQ(missing_size.get_result(), TROV_MISSING_NAL_SIZE);
  EXPECT_STREQ(missing_size.what(), "TROV_MISSING_NAL_SIZE");
  EXPECT_EQ(code_of("00000000", 4).get_result(), TROV_INVALID_NAL_SIZE);
  // The prefix asks for 10 bytes and 9 follow, one too few. The next check does the same with a
  // one-byte prefix.
  EXPECT_EQ(code_of("0000000a" "000000000000000000", 4).get_result(),
            TROV_MISSING_NAL_DATA);
  EXPECT_EQ(code_of("0a" "000000000000000000", 1).get_result(),
            TROV_MISSING_NAL_DATA);
  // An 8-byte prefix counts its low 32 bits: 2^32 is zero.
  EXPECT_EQ(code_of("0000000100000000" "00", 8).get_result(),
            TROV_INVALID_NAL_SIZE);

  std::vector<uint8_t> const three = bytes_of_hex("00000141");
  EXPECT_EQ(trov::nal_iterator_t(three.data(), three.data() + 4, 3)
              .read_nal_size(),
            1u);
  // A prefix size the reader has no form for is a standard error, not one
  // of ours, once the bytes for such a prefix are there at all.
  EXPECT_EQ(code_of("00000141", 5).get_result(), TROV_MISSING_NAL_SIZE);
  // With six bytes the length check passes, and the read then fails on the prefix size itself.
  std::vector<uint8_t> const six = bytes_of_hex("000000000141");
  trov_test::expect_runtime_error(
    [&] {
      trov::nal_iterator_t(six.data(), six.data() + six.size(), 5)
        .read_nal_size();
    },
    "read_n");
}

// ---------------------------------------------------------------------------
// Real streams: every syntax element agrees with ffmpeg's trace and the
// writer gives the units back
// ---------------------------------------------------------------------------

uint32_t constraint_byte(trace_unit_t const& t)
{
  // Rebuilds the byte from its bits: set0 goes to bit 7, down to set5 at bit 2, with the two
  // reserved bits lowest. With only set0 and set1 on, the result is 0xc0.
  uint32_t byte = t.value("reserved_zero_2bits") & 3;
  for(int i = 0; i != 6; ++i)
    byte |= uint32_t(t.value("constraint_set" + std::to_string(i) + "_flag"))
            << (7 - i);
  return byte;
}

// The entries of the scaling lists as the trace's deltas give them, and
// checks of the present flags and the lists.
// Returns true when a list ended early (next reaching 0 after its first
// position): the writer spells such a list out entry by entry.
bool check_scaling(trace_checker_t& c, trace_unit_t const& t,
                   std::string const& prefix, scaling_matrix_t const& m,
                   uint32_t count)
{
  bool ended_early = false;
  // A cursor into the trace that only moves forward. Flags and deltas stand there in list order,
  // so one pass serves all lists.
  std::size_t element = 0;
  for(uint32_t i = 0; i != count; ++i)
  {
    std::string const flag_name =
      prefix + "_scaling_list_present_flag[" + std::to_string(i) + "]";
    c.expect(flag_name, m.scaling_list_present_flag_[i]);
    if(!m.scaling_list_present_flag_[i])
      continue;
    // Skips to this list's own flag; its deltas are the elements right behind it. The index in the
    // name keeps the flags of different lists apart.
    while(t.elements_[element].name_ != flag_name)
      ++element;
    ++element;
    uint32_t const size = i < 6 ? 16 : 64;
    uint8_t const* list =
      i < 6 ? m.scaling_list_4x4_[i] : m.scaling_list_8x8_[i - 6];
    int last = 8;
    int next = 8;
    for(uint32_t j = 0; j != size; ++j)
    {
      // Once next is 0 the unit holds no more deltas for this list. Taking another element here
      // would eat into the next list.
      if(next != 0)
      {
        EXPECT_EQ(t.elements_[element].name_.compare(0, 12, "delta_scale["),
                  0);
        // Adding 256 keeps the sum positive before the remainder, which C++ would otherwise make
        // negative: 8 - 64 + 256 = 200.
        next = (last + int(t.elements_[element++].value_) + 256) % 256;
      }
      // A 0 at the first position is the use-default mark, which the writer gives back as a single
      // delta, so it does not count as an early end.
      if(next == 0 && j != 0)
        ended_early = true;
      // After a 0 the last value repeats. For a use-default list that value is still the starting
      // 8, which is why its entries are all 8.
      int const entry = next == 0 ? last : next;
      EXPECT_EQ(list[j], entry) << "list " << i << " entry " << j;
      last = entry;
    }
  }
  return ended_early;
}

// n tells which occurrence of a name to compare, because the NAL and the VCL tables use the same
// element names within one unit.
void check_hrd(trace_checker_t& c, hrd_parameters_t const& h, std::size_t n)
{
  c.expect("cpb_cnt_minus1", h.cpb_cnt_minus1_, n);
  c.expect("bit_rate_scale", h.bit_rate_scale_, n);
  c.expect("cpb_size_scale", h.cpb_size_scale_, n);
  // The count is stored minus one, so the loop includes its last value; 0 still means one entry.
  for(uint32_t i = 0; i <= h.cpb_cnt_minus1_; ++i)
  {
    std::string const index = "[" + std::to_string(i) + "]";
    c.expect("bit_rate_value_minus1" + index, h.bit_rate_value_minus1_[i], n);
    c.expect("cpb_size_value_minus1" + index, h.cpb_size_value_minus1_[i], n);
    c.expect("cbr_flag" + index, h.cbr_flag_[i], n);
  }
  c.expect("initial_cpb_removal_delay_length_minus1",
           h.initial_cpb_removal_delay_length_minus1_, n);
  c.expect("cpb_removal_delay_length_minus1",
           h.cpb_removal_delay_length_minus1_, n);
  c.expect("dpb_output_delay_length_minus1",
           h.dpb_output_delay_length_minus1_, n);
  c.expect("time_offset_length", h.time_offset_length_, n);
}

// Elements with no field to compare through the checker. They are listed so that
// expect_all_checked does not report them; the constraint flags are compared together through
// constraint_byte.
std::set<std::string> const ignored_elements = {
  "forbidden_zero_bit",   "nal_ref_idc",          "nal_unit_type",
  "constraint_set0_flag", "constraint_set1_flag", "constraint_set2_flag",
  "constraint_set3_flag", "constraint_set4_flag", "constraint_set5_flag",
  "reserved_zero_2bits",  "rbsp_stop_one_bit",    "rbsp_alignment_zero_bit"};

std::set<std::string> ignored_with_deltas(trace_unit_t const& t)
{
  // A copy for each unit, so that the delta names of one trace do not end up in the shared set.
  std::set<std::string> ignored = ignored_elements;
  for(auto const& e : t.elements_)
    if(e.name_.compare(0, 12, "delta_scale[") == 0)
      ignored.insert(e.name_); // checked through the list entries
  return ignored;
}

// Returns true when a scaling list ended early.
bool check_sps(trace_unit_t const& t, sps_t const& s)
{
  bool ended_early = false;
  trace_checker_t c(t, ignored_with_deltas(t));
  c.expect("profile_idc", s.profile_idc_);
  EXPECT_EQ(constraint_byte(t), s.constraint_flags_);
  c.expect("level_idc", s.level_idc_);
  c.expect("seq_parameter_set_id", s.seq_parameter_set_id_);
  // The conditions from here on follow the syntax: an element may be asked for only when the unit
  // carries it, and one that is never asked for is caught at the end.
  if(has_chroma_fields(s.profile_idc_))
  {
    c.expect("chroma_format_idc", s.chroma_format_idc_);
    if(s.chroma_format_idc_ == 3)
      c.expect("separate_colour_plane_flag", s.separate_colour_plane_flag_);
    c.expect("bit_depth_luma_minus8", s.bit_depth_luma_minus8_);
    c.expect("bit_depth_chroma_minus8", s.bit_depth_chroma_minus8_);
    c.expect("qpprime_y_zero_transform_bypass_flag",
             s.qpprime_y_zero_transform_bypass_flag_);
    c.expect("seq_scaling_matrix_present_flag",
             s.seq_scaling_matrix_present_flag_);
    if(s.seq_scaling_matrix_present_flag_)
      ended_early = check_scaling(c, t, "seq", s.scaling_matrix_,
                    s.chroma_format_idc_ == 3 ? 12 : 8);
  }
  c.expect("log2_max_frame_num_minus4", s.log2_max_frame_num_minus4_);
  c.expect("pic_order_cnt_type", s.pic_order_cnt_type_);
  if(s.pic_order_cnt_type_ == 0)
    c.expect("log2_max_pic_order_cnt_lsb_minus4",
             s.log2_max_pic_order_cnt_lsb_minus4_);
  c.expect("max_num_ref_frames", s.num_ref_frames_);
  c.expect("gaps_in_frame_num_allowed_flag",
           s.gaps_in_frame_num_value_allowed_flag_);
  c.expect("pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1_);
  c.expect("pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1_);
  c.expect("frame_mbs_only_flag", s.frame_mbs_only_flag_);
  if(!s.frame_mbs_only_flag_)
    c.expect("mb_adaptive_frame_field_flag", s.mb_adaptive_frame_field_flag_);
  c.expect("direct_8x8_inference_flag", s.direct_8x8_inference_flag_);
  c.expect("frame_cropping_flag", s.frame_cropping_flag_);
  if(s.frame_cropping_flag_)
  {
    c.expect("frame_crop_left_offset", s.frame_crop_left_offset_);
    c.expect("frame_crop_right_offset", s.frame_crop_right_offset_);
    c.expect("frame_crop_top_offset", s.frame_crop_top_offset_);
    c.expect("frame_crop_bottom_offset", s.frame_crop_bottom_offset_);
  }
  c.expect("vui_parameters_present_flag", s.vui_parameters_present_flag_);
  if(s.vui_parameters_present_flag_)
  {
    vui_parameters_t const& v = s.vui_parameters_;
    c.expect("aspect_ratio_info_present_flag",
             v.aspect_ratio_info_present_flag_);
    if(v.aspect_ratio_info_present_flag_)
    {
      c.expect("aspect_ratio_idc", v.aspect_ratio_idc_);
      if(v.aspect_ratio_idc_ == 255)
      {
        c.expect("sar_width", v.sar_width_);
        c.expect("sar_height", v.sar_height_);
      }
    }
    c.expect("overscan_info_present_flag", v.overscan_info_present_flag_);
    if(v.overscan_info_present_flag_)
      c.expect("overscan_appropriate_flag", v.overscan_appropriate_flag_);
    c.expect("video_signal_type_present_flag",
             v.video_signal_type_present_flag_);
    if(v.video_signal_type_present_flag_)
    {
      c.expect("video_format", v.video_format_);
      c.expect("video_full_range_flag", v.video_full_range_flag_);
      c.expect("colour_description_present_flag",
               v.colour_description_present_flag_);
      if(v.colour_description_present_flag_)
      {
        c.expect("colour_primaries", v.colour_primaries_);
        c.expect("transfer_characteristics", v.transfer_characteristics_);
        c.expect("matrix_coefficients", v.matrix_coefficients_);
      }
    }
    c.expect("chroma_loc_info_present_flag", v.chroma_loc_info_present_flag_);
    if(v.chroma_loc_info_present_flag_)
    {
      c.expect("chroma_sample_loc_type_top_field",
               v.chroma_sample_loc_type_top_field_);
      c.expect("chroma_sample_loc_type_bottom_field",
               v.chroma_sample_loc_type_bottom_field_);
    }
    c.expect("timing_info_present_flag", v.timing_info_present_flag_);
    if(v.timing_info_present_flag_)
    {
      c.expect("num_units_in_tick", v.num_units_in_tick_);
      c.expect("time_scale", v.time_scale_);
      c.expect("fixed_frame_rate_flag", v.fixed_frame_rate_flag_);
    }
    c.expect("nal_hrd_parameters_present_flag",
             v.nal_hrd_parameters_present_flag_);
    // Counts the tables actually present. A VCL table with no NAL table before it is the first in
    // the trace and must be looked up as 0, not 1.
    std::size_t hrd_count = 0;
    if(v.nal_hrd_parameters_present_flag_)
      check_hrd(c, v.nal_hrd_parameters_, hrd_count++);
    c.expect("vcl_hrd_parameters_present_flag",
             v.vcl_hrd_parameters_present_flag_);
    if(v.vcl_hrd_parameters_present_flag_)
      check_hrd(c, v.vcl_hrd_parameters_, hrd_count++);
    // This flag is there once if either table is, and not at all otherwise.
    if(hrd_count)
      c.expect("low_delay_hrd_flag", v.low_delay_hrd_flag_);
    c.expect("pic_struct_present_flag", v.pic_struct_present_flag_);
    c.expect("bitstream_restriction_flag", v.bitstream_restriction_flag_);
    if(v.bitstream_restriction_flag_)
    {
      c.expect("motion_vectors_over_pic_boundaries_flag",
               v.motion_vectors_over_pic_boundaries_flag_);
      c.expect("max_bytes_per_pic_denom", v.max_bytes_per_pic_denom_);
      c.expect("max_bits_per_mb_denom", v.max_bits_per_mb_denom_);
      c.expect("log2_max_mv_length_horizontal",
               v.log2_max_mv_length_horizontal_);
      c.expect("log2_max_mv_length_vertical", v.log2_max_mv_length_vertical_);
      c.expect("max_num_reorder_frames", v.max_num_reorder_frames_);
      c.expect("max_dec_frame_buffering", v.max_dec_frame_buffering_);
    }
  }
  // Finds trace elements that no check above asked for, such as one the parser wrongly took to be
  // absent.
  c.expect_all_checked();
  return ended_early;
}

// Returns true when a scaling list ended early.
bool check_pps(trace_unit_t const& t, pps_t const& p, sps_t const& sps)
{
  bool ended_early = false;
  trace_checker_t c(t, ignored_with_deltas(t));
  c.expect("pic_parameter_set_id", p.pic_parameter_set_id_);
  c.expect("seq_parameter_set_id", p.seq_parameter_set_id_);
  c.expect("entropy_coding_mode_flag", p.entropy_coding_mode_flag_);
  c.expect("bottom_field_pic_order_in_frame_present_flag",
           p.bottom_field_pic_order_in_frame_present_flag_);
  c.expect("num_slice_groups_minus1", p.num_slice_groups_minus1_);
  c.expect("num_ref_idx_l0_default_active_minus1",
           p.num_ref_idx_l0_default_active_minus1_);
  c.expect("num_ref_idx_l1_default_active_minus1",
           p.num_ref_idx_l1_default_active_minus1_);
  c.expect("weighted_pred_flag", p.weighted_pred_flag_);
  c.expect("weighted_bipred_idc", p.weighted_bipred_idc_);
  c.expect("pic_init_qp_minus26", p.pic_init_qp_minus26_);
  c.expect("pic_init_qs_minus26", p.pic_init_qs_minus26_);
  c.expect("chroma_qp_index_offset", p.chroma_qp_index_offset_);
  c.expect("deblocking_filter_control_present_flag",
           p.deblocking_filter_control_present_flag_);
  c.expect("constrained_intra_pred_flag", p.constrained_intra_pred_flag_);
  c.expect("redundant_pic_cnt_present_flag",
           p.redundant_pic_cnt_present_flag_);
  // The tail has no present flag of its own, so the trace shows it only by having its first
  // element.
  EXPECT_EQ(t.has("transform_8x8_mode_flag"), p.extension_present_);
  if(p.extension_present_)
  {
    c.expect("transform_8x8_mode_flag", p.transform_8x8_mode_flag_);
    c.expect("pic_scaling_matrix_present_flag",
             p.pic_scaling_matrix_present_flag_);
    // Six 4x4 lists always, and 8x8 lists only with the 8x8 transform: 6 without it, 8 with it,
    // and 12 when chroma is also 4:4:4.
    if(p.pic_scaling_matrix_present_flag_)
      ended_early = check_scaling(c, t, "pic", p.scaling_matrix_,
                    6 + (p.transform_8x8_mode_flag_
                           ? (sps.chroma_format_idc_ == 3 ? 6 : 2)
                           : 0));
    c.expect("second_chroma_qp_index_offset",
             p.second_chroma_qp_index_offset_);
  }
  c.expect_all_checked();
  return ended_early;
}

// The parameter is the name of the stream, so each stream is reported as a test of its own.
class AvcRealStreams : public ::testing::TestWithParam<std::string>
{
};

TEST_P(AvcRealStreams, ParameterSetsAgreeWithTraceAndWriteBack)
{
  auto const& s = avc_streams_t::instance().get(GetParam());
  // Units and traces are walked with one index, so their numbers must agree first. The type check
  // in the loop then shows that each pair belongs together.
  ASSERT_EQ(s.vcl_and_ps_.size(), s.traces_.size());
  std::vector<sps_t> sps_list;
  std::size_t checked = 0;
  std::size_t early_lists = 0;
  for(std::size_t i = 0; i != s.vcl_and_ps_.size(); ++i)
  {
    std::vector<uint8_t> const& nal = s.vcl_and_ps_[i];
    uint8_t const type = nal[0] & 0x1f;
    ASSERT_EQ(s.traces_[i].value("nal_unit_type"), type);
    if(type == NAL_SPS)
    {
      sps_t const sps = parse_sps(nal);
      bool const ended_early = check_sps(s.traces_[i], sps);
      std::vector<uint8_t> const written = write_sps(sps);
      EXPECT_TRUE(same_sps(parse_sps(written), sps));
      // Bit-identical (x264 writes nal_ref_idc 3 and no trailing zeros)
      // unless a scaling list ended early.
      if(!ended_early)
      {
        EXPECT_EQ(hex_of_bytes(written), hex_of_bytes(nal));
      }
      // A repeated id replaces the older record, so a later PPS is read against the SPS in force
      // at that point of the stream.
      insert_or_replace_sps(sps_list, sps);
      ++checked;
    }
    else if(type == NAL_PPS)
    {
      pps_t const pps = parse_pps(nal, sps_list);
      // Needed for the number of 8x8 lists, both when checking the PPS against its trace and when
      // writing it.
      sps_t const& sps = find_sps(sps_list, pps.seq_parameter_set_id_);
      bool const ended_early = check_pps(s.traces_[i], pps, sps);
      std::vector<uint8_t> const written = write_pps(pps, sps);
      EXPECT_TRUE(same_pps(parse_pps(written, sps_list), pps));
      if(ended_early)
      {
        // Spelling out the repeated entries makes the unit longer, so a byte comparison would fail
        // here; the record comparison above takes its place.
        EXPECT_GT(written.size(), nal.size());
        ++early_lists;
      }
      else
      {
        EXPECT_EQ(hex_of_bytes(written), hex_of_bytes(nal));
      }
      ++checked;
    }
  }
  // Keeps a stream whose units were not recognised from passing with nothing checked.
  EXPECT_GE(checked, 2u);
  // The custom matrix of x264 ends its lists early.
  EXPECT_EQ(early_lists != 0, GetParam() == "cqm_custom");
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, AvcRealStreams,
                         ::testing::ValuesIn(avc_streams_t::names()));

} // namespace
