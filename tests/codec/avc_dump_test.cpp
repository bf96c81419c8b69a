/*
 * Pins the exact text that the AVC dump functions write for a decoder record, SPS, PPS and VUI, so
 * a change in spacing, line breaks or field order fails a test. Input mostly starts as a syntax
 * struct from the test support code: a test sets a few fields, nal() turns them into a NAL unit,
 * the parser reads that back, and the printer writes the result to a string stream. A failure can
 * therefore come from the parser as well as the printer. Parsing a PPS takes the list of SPSs, so
 * an SPS has to be parsed first.
 */
#include "codec/avc_dump.h"

#include "codec/avc_syntax.h"
#include "core/mp4_util.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace trov::avc;
using namespace trov_test;

std::string text_of(sps_t const& sps)
{
  std::ostringstream os;
  print_sps(os, sps);
  return os.str();
}

std::string text_of(pps_t const& pps)
{
  std::ostringstream os;
  print_pps(os, pps);
  return os.str();
}

bool contains(std::string const& text, std::string const& part)
{
  return text.find(part) != std::string::npos;
}

TEST(AvcDump, RecordStartsWithProfileAndLevel)
{
  sps_syntax_t s;
  s.profile_idc_ = 100;
  s.level_ = 40;
  avcC_t record;
  // The record carries its own profile and level beside those coded in the SPS, so both places are
  // filled in.
  record.profile_ = 100;
  record.level_ = 40;
  record.sps_.push_back(parse_sps(s.nal()));
  // The SPS must already be in the record, because this call receives record.sps_ as its list of
  // parameter sets.
  record.pps_.push_back(parse_pps(pps_syntax_t().nal(), record.sps_));
  std::ostringstream os;
  print_avcC(os, record);
  std::string const text = os.str();
  EXPECT_TRUE(trov_test::starts_with(text, "  profile=100  level=40\n"))
    << text;
  // Each set as upper-case hexadecimal NAL bytes, then its dump and an
  // empty line.
  std::string const sps_hex = trov::encode(write_sps(record.sps_[0]));
  // The expected hexadecimal comes from writing the parsed SPS out again, which keeps the check
  // independent of the exact default fields in the syntax struct.
  EXPECT_TRUE(contains(text, "sps[0]: " + sps_hex + "\nprofile_idc=100"))
    << text;
  // 68 is the hexadecimal NAL header byte of a PPS: reference idc 3 and unit type 8.
  EXPECT_TRUE(contains(text, "vui_parameters_present_flag=0\n\npps[0]: 68"))
    << text;
  EXPECT_TRUE(trov_test::ends_with(text, "redundant_pic_cnt_present_flag=0\n\n"))
    << text;
}

TEST(AvcDump, SpsLines)
{
  sps_syntax_t s;
  // Profile 244 is one of the profiles whose SPS codes the chroma format and bit depths, and
  // chroma format 3 adds separate_colour_plane_flag.
  s.profile_idc_ = 244;
  s.chroma_format_idc_ = 3;
  s.width_mbs_minus1_ = 119;
  s.height_map_units_minus1_ = 33;
  s.frame_mbs_only_ = false;
  s.crop_ = true;
  // The offsets run left, right, top, bottom, so index 3 shows up as bottom=2.
  s.crop_offsets_[3] = 2;
  s.poc_type_ = 1;
  s.offset_for_non_ref_pic_ = -2;
  // The cycle length has to match the number of entries in offsets_, here two, since the parser
  // learns from it how many offsets follow.
  s.cycle_ = 2;
  s.offsets_ = {3, -4};
  std::string const text = text_of(parse_sps(s.nal()));
  // The sizes in parentheses are (value + 1) * 16: 119 gives 1920 and 33 gives 544. The height
  // counts map units and is not doubled for field coding, although frame_mbs_only_flag is 0. No
  // line break separates chroma_format_idc from the flag after it.
  std::string const expected =
    "profile_idc=244, level_idc=30, constraint_flags=192, sps_id=0\n"
    "chroma_format_idc=3separate_colour_plane_flag=0\n"
    "bit_depth_luma_minus8=0, bit_depth_chroma_minus8=0\n"
    "qpprime_y_zero_transform_bypass_flag=0, "
    "seq_scaling_matrix_present_flag=0\n"
    "log2_max_frame_num_minus4=0, pic_order_cnt_type=1\n"
    "delta_pic_order_always_zero_flag=0\n"
    "offset_for_non_ref_pic=-2\n"
    "offset_for_top_to_bottom_field=0\n"
    "num_ref_frames_in_pic_order_cnt_cycle=2\n"
    "offset_for_ref_frame[0]=3\n"
    "offset_for_ref_frame[1]=-4\n"
    "num_ref_frames=1, gaps_in_frame_num_value_allowed_flag=0\n"
    "pic_width_in_mbs_minus1=119 (1920), "
    "pic_height_in_map_units_minus1=33 (544)\n"
    "frame_mbs_only_flag=0, mb_adaptive_frame_field_flag=0\n"
    "direct_8x8_inference_flag=1\n"
    "frame_cropping_flag=1, left=0, right=0, top=0, bottom=2\n"
    "vui_parameters_present_flag=0\n";
  EXPECT_EQ(text, expected);
}

TEST(AvcDump, VuiAndHrdLines)
{
  sps_syntax_t s;
  s.vui_ = s.aspect_ = true;
  // 255 is the extended aspect ratio code, which makes the stream carry an explicit width and
  // height; these are printed in place of the idc.
  s.aspect_idc_ = 255;
  s.sar_[0] = 4;
  s.sar_[1] = 3;
  s.timing_ = s.fixed_frame_rate_ = true;
  s.num_units_in_tick_ = 1;
  s.time_scale_ = 50;
  s.nal_hrd_ = s.vcl_hrd_ = true;
  // A count of minus1 = 1 means two schedule entries, printed as [0] and [1].
  s.cpb_cnt_minus1_ = 1;
  s.restriction_ = true;
  std::string const text = text_of(parse_sps(s.nal()));
  std::string const vui =
    "vui_parameters_present_flag=1\n"
    "aspect_ratio_info_present_flag=1, sar_width=4, sar_height=3\n"
    "overscan_info_present_flag=0\n"
    "video_signal_type_present_flag=1\n"
    "chroma_loc_info_present_flag=1\n"
    "  chroma_sample_loc_type_top_field=1\n"
    "  chroma_sample_loc_type_bottom_field=2\n"
    "timing_info_present_flag=1\n"
    "  num_units_in_tick=1, time_scale=50, fixed_frame_rate_flag=1\n"
    "nal_hrd_parameters_present_flag=1\n"
    "  cpb_cnt_minus1=1, bit_rate_scale=1, cpb_size_scale=2\n"
    "  [0]=1000,2000,0\n"
    "  [1]=1001,2001,1\n"
    "  initial_cpb_removal_delay_length_minus1=23\n"
    "  cpb_removal_delay_length_minus1=23\n"
    "  dpb_output_delay_length_minus1=23\n"
    "  time_offset_length=24\n"
    "\n"
    "vcl_hrd_parameters_present_flag=1\n"
    "low_delay_hrd_flag=1\n"
    "pic_struct_present_flag=1\n"
    "bitstream_restriction_flag=1\n"
    "motion_vectors_over_pic_boundaries_flag=0\n"
    "max_bytes_per_pic_denom=3, max_bits_per_mb_denom=4\n"
    "log2_max_mv_length_horizontal=12, log2_max_mv_length_vertical=11\n"
    "num_reorder_frames=2, max_dec_frame_buffering=5\n";
  // Only the tail is compared, as the VUI is the last part of an SPS dump and the fields before it
  // are covered by SpsLines.
  EXPECT_TRUE(trov_test::ends_with(text, vui)) << text;

  // The overscan line ends twice when its flag is set, and an aspect ratio
  // from the table prints its idc.
  vui_parameters_t v;
  // This structure is filled in directly and passed to print_vui, so no parsing is involved and
  // the unset fields keep their defaults.
  v.overscan_info_present_flag_ = true;
  v.overscan_appropriate_flag_ = true;
  v.aspect_ratio_info_present_flag_ = true;
  v.aspect_ratio_idc_ = 14;
  std::ostringstream os;
  print_vui(os, v);
  EXPECT_TRUE(trov_test::starts_with(
    os.str(), "aspect_ratio_info_present_flag=1, aspect_ratio_idc=14\n"
              "overscan_info_present_flag=1, overscan_appropriate_flag=1\n"
              "\nvideo_signal_type_present_flag=0\n"))
    << os.str();
}

TEST(AvcDump, PpsLines)
{
  std::vector<sps_t> const sps = {parse_sps(sps_syntax_t().nal())};
  pps_syntax_t p;
  p.num_slice_groups_minus1_ = 1;
  p.map_type_ = 0;
  // One run length per slice group: two groups, two values. They are printed without a separator,
  // so 5 and 7 appear as 57.
  p.run_length_minus1_ = {5, 7};
  std::string const text = text_of(parse_pps(p.nal(), sps));
  EXPECT_EQ(text,
            "pps_id=0, sps_id=0\n"
            "entropy_coding_mode_flag=0\n"
            "pic_order_present_flag=0\n"
            "num_slice_groups_minus1_=1\n"
            "slice_group_map_type=0\n"
            "run_length_minus1=57\n"
            "num_ref_idx_l0_active_minus1=0, num_ref_idx_l1_active_minus1=0\n"
            "weighted_pred_flag=0\n"
            "weighted_bipred_idc=0\n"
            "pic_init_qp_minus26=0\n"
            "pic_init_qs_minus26=0\n"
            "chroma_qp_index_offset=0\n"
            "deblocking_filter_control_present_flag=1\n"
            "constrained_intra_pred_flag=0\n"
            "redundant_pic_cnt_present_flag=0\n");

  pps_syntax_t boxes;
  boxes.num_slice_groups_minus1_ = 2;
  boxes.map_type_ = 2;
  // Map type 2 codes a rectangle for every group but the last, so three groups need two pairs: 0,
  // 21 and 22, 43. Nothing is printed between pairs, which joins 21 and 22 into 2122.
  boxes.top_left_bottom_right_ = {0, 21, 22, 43};
  EXPECT_TRUE(contains(text_of(parse_pps(boxes.nal(), sps)),
                       "\ntop_left, bottom_right=0, 2122, 43\n"));

  pps_syntax_t explicit_map;
  explicit_map.num_slice_groups_minus1_ = 3;
  explicit_map.map_type_ = 6;
  // The id count is this value plus one, so 9 goes with the ten ids below. Each id stays within 0
  // to 3 for the four groups.
  explicit_map.pic_size_in_map_units_minus1_ = 9;
  explicit_map.slice_group_ids_ = {0, 1, 2, 3, 0, 1, 2, 3, 3, 3};
  // The transform flag, scaling matrix flag and second chroma offset form an optional tail of the
  // PPS, and the dump ends with them when they are present.
  explicit_map.tail_ = explicit_map.transform_8x8_ = true;
  explicit_map.second_cqo_ = -3;
  std::string const map_text = text_of(parse_pps(explicit_map.nal(), sps));
  EXPECT_TRUE(contains(map_text, "\npic_size_in_map_units_minus1=9\n"
                                 "slice_group_id=0123012333\n"))
    << map_text;
  EXPECT_TRUE(trov_test::ends_with(map_text,
                                    "transform_8x8_mode_flag=1\n"
                                    "pic_scaling_matrix_present_flag=0\n"
                                    "second_chroma_qp_index_offset=-3\n"));

  pps_syntax_t changing;
  changing.num_slice_groups_minus1_ = 1;
  // Map types 3 to 5 describe groups that change over time, coded as a direction flag and a rate
  // instead of explicit areas.
  changing.map_type_ = 3;
  changing.change_direction_ = true;
  changing.change_rate_minus1_ = 4;
  EXPECT_TRUE(contains(text_of(parse_pps(changing.nal(), sps)),
                       "\nslice_group_change_direction_flag=1\n"
                       "slice_group_change_rate_minus1=4\n"));
}

// Bytes must come out as decimal digits and not as the character with that code: 100 gives "100",
// not "d". The values cover both ends of the byte range.
TEST(AvcDump, ByteToString)
{
  EXPECT_EQ(byte_to_string(0), "0");
  EXPECT_EQ(byte_to_string(100), "100");
  EXPECT_EQ(byte_to_string(255), "255");
}

} // namespace
