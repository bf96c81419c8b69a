/*
 * Checks the HEVC parameter-set readers from two sides. Streams produced through ffmpeg are parsed
 * unit by unit and compared, by syntax element name, with the trace recorded for the same units;
 * the name tables below pair a trace name with the record field that must hold its value.
 * Hand-built units then cover syntax that needs exact bits: a recipe is filled in, a make_
 * function turns it into a NAL unit, and vps_of, sps_of or pps_of parses it back. The last test
 * feeds damaged or out-of-range units through the same path and requires a TROV_415 failure whose
 * text names the broken rule.
 */
#include "codec/hvc_parameter_sets.h"

#include "codec/hvc_test_streams.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace trov::hvc;
using trov_test::hevc::rbsp_t;
using trov_test::hevc::stream_set_t;
using trov_test::hevc::trace_unit_t;

// Rows of trace name and getter. The getters return int64_t so that one table can hold full 32-bit
// unsigned values such as a time scale and negative ones such as a QP offset without changing
// either.
template<typename Record>
using field_table_t =
  std::vector<std::pair<std::string, std::function<int64_t(Record const&)>>>;

// Builds one table row. The generic lambda takes its record type from the table it is placed in,
// so the expression is checked against that record at compile time. The expression refers to the
// record as r and must not contain a comma outside parentheses, since the preprocessor would take
// it as a further argument.
#define FIELD(name, expr)                                                     \
  {                                                                           \
    name, [](auto const& r) -> int64_t { return expr; }                       \
  }

// Parses a whole NAL unit, header included, and returns the record by value. The view and the bit
// reader live no longer than this call, so a temporary unit such as the result of make_vps can be
// passed directly. The reader function sees only the bits after the header, so the unit type is
// not checked here: the caller has to pick the helper that fits the unit.
video_parameter_set_t vps_of(std::vector<uint8_t> const& unit)
{
  nal_t const nal(unit.data(), unit.size());
  trov::rbsp_bitstream_t is = nal.rbsp_reader();
  return read_video_parameter_set(is);
}

// Same steps and same precondition as vps_of, for a sequence parameter set.
seq_parameter_set_t sps_of(std::vector<uint8_t> const& unit)
{
  nal_t const nal(unit.data(), unit.size());
  trov::rbsp_bitstream_t is = nal.rbsp_reader();
  return read_seq_parameter_set(is);
}

// Same steps as vps_of, for a picture parameter set. It gets no SPS, so a PPS is parsed here
// without knowing the set it refers to.
pic_parameter_set_t pps_of(std::vector<uint8_t> const& unit)
{
  nal_t const nal(unit.data(), unit.size());
  trov::rbsp_bitstream_t is = nal.rbsp_reader();
  return read_pic_parameter_set(is);
}

// The trace lists the 32 compatibility flags one by one while the record keeps them in one word,
// so they are packed here first. Flag 0 goes to the top bit and flag j to bit 31 - j: flags 1 and
// 2 alone give 0x40000000 | 0x20000000 = 0x60000000.
uint32_t compatibility_flags_of(trace_unit_t const& t)
{
  uint32_t flags = 0;
  for(int j = 0; j != 32; ++j)
  {
    if(t.get("general_profile_compatibility_flag[" + std::to_string(j) + "]"))
      flags |= 0x80000000u >> j;
  }
  return flags;
}

// Compares a record with the trace through its table. Many syntax elements are conditional, so a
// row whose name is absent from this unit's trace is passed over without a check.
template<typename Record>
void expect_fields(trace_unit_t const& t, Record const& r,
                   field_table_t<Record> const& table,
                   std::vector<std::string> const& required,
                   std::string const& where)
{
  // Because absent names are passed over, a renamed trace element or a misspelt row would compare
  // nothing and still pass. The required names guard against that: they must be in the trace of
  // this unit, whatever the table does.
  for(std::string const& name : required)
    EXPECT_TRUE(t.has(name)) << where << ": trace lacks " << name;
  for(auto const& row : table)
  {
    // The field may hold an inferred default when the element was not coded, and the trace has no
    // value to compare that with.
    if(t.has(row.first))
    {
      EXPECT_EQ(row.second(r), t.get(row.first)) << where << ": " << row.first;
    }
  }
}

// Works for records with a profile_tier_level_ member, which here means the VPS and the SPS. The
// names are looked up without asking has() first, so the trace must carry all of them. Only the
// general part is compared; sub-layer flags have their own test further down.
template<typename Record>
void expect_ptl(trace_unit_t const& t, Record const& r, std::string const& where)
{
  profile_tier_level_t const& ptl = r.profile_tier_level_;
  EXPECT_EQ(ptl.general_profile_space_, t.get("general_profile_space")) << where;
  EXPECT_EQ(ptl.general_tier_flag_, t.get("general_tier_flag")) << where;
  EXPECT_EQ(ptl.general_profile_idc_, t.get("general_profile_idc")) << where;
  EXPECT_EQ(ptl.general_profile_compatibility_flags_, compatibility_flags_of(t)) << where;
  EXPECT_EQ(ptl.general_progressive_source_flag_, t.get("general_progressive_source_flag")) << where;
  EXPECT_EQ(ptl.general_interlaced_source_flag_, t.get("general_interlaced_source_flag")) << where;
  EXPECT_EQ(ptl.general_non_packed_constraint_flag_, t.get("general_non_packed_constraint_flag")) << where;
  EXPECT_EQ(ptl.general_frame_only_constraint_flag_, t.get("general_frame_only_constraint_flag")) << where;
  EXPECT_EQ(ptl.general_level_idc_, t.get("general_level_idc")) << where;
}

// Array elements are compared at index 0 only, the entry for the lowest sub-layer. The profile,
// tier and level fields are left out because expect_ptl handles them.
field_table_t<video_parameter_set_t> const vps_fields = {
  FIELD("vps_video_parameter_set_id", r.vps_video_parameter_set_id_),
  FIELD("vps_max_layers_minus1", r.vps_max_layers_minus1_),
  FIELD("vps_max_sub_layers_minus1", r.vps_max_sub_layers_minus1_),
  FIELD("vps_temporal_id_nesting_flag", r.vps_temporal_id_nesting_flag_),
  FIELD("vps_reserved_0xffff_16bits", r.vps_reserved_0xffff_16bits_),
  FIELD("vps_sub_layer_ordering_info_present_flag", r.vps_sub_layer_ordering_info_present_flag_),
  FIELD("vps_max_dec_pic_buffering_minus1[0]", r.vps_max_dec_pic_buffering_minus1_[0]),
  FIELD("vps_max_num_reorder_pics[0]", r.vps_max_num_reorder_pics_[0]),
  FIELD("vps_max_latency_increase_plus1[0]", r.vps_max_latency_increase_plus1_[0]),
  FIELD("vps_max_layer_id", r.vps_max_layer_id_),
  FIELD("vps_num_layer_sets_minus1", r.vps_num_layer_sets_minus1_),
  FIELD("vps_timing_info_present_flag", r.vps_timing_info_present_flag_),
  FIELD("vps_num_units_in_tick", r.vps_num_units_in_tick_),
  FIELD("vps_time_scale", r.vps_time_scale_),
};

// VUI rows read from the nested vui_parameters_, though the trace uses one flat list of names. The
// first string must follow the trace's spelling, even where the field is spelt differently:
// "matrix_coefficients" is held in matrix_coeffs_. Rows for conditional elements, such as
// sar_width, take effect only in units that code them.
field_table_t<seq_parameter_set_t> const sps_fields = {
  FIELD("sps_video_parameter_set_id", r.sps_video_parameter_set_id_),
  FIELD("sps_max_sub_layers_minus1", r.sps_max_sub_layers_minus1_),
  FIELD("sps_temporal_id_nesting_flag", r.sps_temporal_id_nesting_flag_),
  FIELD("sps_seq_parameter_set_id", r.sps_seq_parameter_set_id_),
  FIELD("chroma_format_idc", r.chroma_format_idc_),
  FIELD("separate_colour_plane_flag", r.separate_colour_plane_flag_),
  FIELD("pic_width_in_luma_samples", r.pic_width_in_luma_samples_),
  FIELD("pic_height_in_luma_samples", r.pic_height_in_luma_samples_),
  FIELD("conformance_window_flag", r.conformance_window_flag_),
  FIELD("conf_win_left_offset", r.conf_win_left_offset_),
  FIELD("conf_win_right_offset", r.conf_win_right_offset_),
  FIELD("conf_win_top_offset", r.conf_win_top_offset_),
  FIELD("conf_win_bottom_offset", r.conf_win_bottom_offset_),
  FIELD("bit_depth_luma_minus8", r.bit_depth_luma_minus8_),
  FIELD("bit_depth_chroma_minus8", r.bit_depth_chroma_minus8_),
  FIELD("log2_max_pic_order_cnt_lsb_minus4", r.log2_max_pic_order_cnt_lsb_minus4_),
  FIELD("sps_sub_layer_ordering_info_present_flag", r.sps_sub_layer_ordering_info_present_flag_),
  FIELD("sps_max_dec_pic_buffering_minus1[0]", r.sps_max_dec_pic_buffering_minus1_[0]),
  FIELD("sps_max_num_reorder_pics[0]", r.sps_max_num_reorder_pics_[0]),
  FIELD("sps_max_latency_increase_plus1[0]", r.sps_max_latency_increase_plus1_[0]),
  FIELD("log2_min_luma_coding_block_size_minus3", r.log2_min_luma_coding_block_size_minus3_),
  FIELD("log2_diff_max_min_luma_coding_block_size", r.log2_diff_max_min_luma_coding_block_size_),
  FIELD("log2_min_luma_transform_block_size_minus2", r.log2_min_luma_transform_block_size_minus2_),
  FIELD("log2_diff_max_min_luma_transform_block_size", r.log2_diff_max_min_luma_transform_block_size_),
  FIELD("max_transform_hierarchy_depth_inter", r.max_transform_hierarchy_depth_inter_),
  FIELD("max_transform_hierarchy_depth_intra", r.max_transform_hierarchy_depth_intra_),
  FIELD("scaling_list_enabled_flag", r.scaling_list_enabled_flag_),
  FIELD("sps_scaling_list_data_present_flag", r.sps_scaling_list_data_present_flag_),
  FIELD("amp_enabled_flag", r.amp_enabled_flag_),
  FIELD("sample_adaptive_offset_enabled_flag", r.sample_adaptive_offset_enabled_flag_),
  FIELD("pcm_enabled_flag", r.pcm_enabled_flag_),
  FIELD("num_short_term_ref_pic_sets", r.num_short_term_ref_pic_sets_),
  FIELD("long_term_ref_pics_present_flag", r.long_term_ref_pics_present_flag_),
  FIELD("num_long_term_ref_pics_sps", r.num_long_term_ref_pics_sps_),
  FIELD("sps_temporal_mvp_enabled_flag", r.sps_temporal_mvp_enabled_flag_),
  FIELD("strong_intra_smoothing_enabled_flag", r.strong_intra_smoothing_enabled_flag_),
  FIELD("vui_parameters_present_flag", r.vui_parameters_present_flag_),
  FIELD("aspect_ratio_info_present_flag", r.vui_parameters_.aspect_ratio_info_present_flag_),
  FIELD("aspect_ratio_idc", r.vui_parameters_.aspect_ratio_idc_),
  FIELD("sar_width", r.vui_parameters_.sar_width_),
  FIELD("sar_height", r.vui_parameters_.sar_height_),
  FIELD("overscan_info_present_flag", r.vui_parameters_.overscan_info_present_flag_),
  FIELD("overscan_appropriate_flag", r.vui_parameters_.overscan_appropriate_flag_),
  FIELD("video_signal_type_present_flag", r.vui_parameters_.video_signal_type_present_flag_),
  FIELD("video_format", r.vui_parameters_.video_format_),
  FIELD("video_full_range_flag", r.vui_parameters_.video_full_range_flag_),
  FIELD("colour_description_present_flag", r.vui_parameters_.colour_description_present_flag_),
  FIELD("colour_primaries", r.vui_parameters_.colour_primaries_),
  FIELD("transfer_characteristics", r.vui_parameters_.transfer_characteristics_),
  FIELD("matrix_coefficients", r.vui_parameters_.matrix_coeffs_),
  FIELD("chroma_loc_info_present_flag", r.vui_parameters_.chroma_loc_info_present_flag_),
  FIELD("chroma_sample_loc_type_top_field", r.vui_parameters_.chroma_sample_loc_type_top_field_),
  FIELD("chroma_sample_loc_type_bottom_field", r.vui_parameters_.chroma_sample_loc_type_bottom_field_),
  FIELD("neutral_chroma_indication_flag", r.vui_parameters_.neutral_chroma_indication_flag_),
  FIELD("field_seq_flag", r.vui_parameters_.field_seq_flag_),
  FIELD("frame_field_info_present_flag", r.vui_parameters_.frame_field_info_present_flag_),
  FIELD("default_display_window_flag", r.vui_parameters_.default_display_window_flag_),
  FIELD("vui_timing_info_present_flag", r.vui_parameters_.vui_timing_info_present_flag_),
  FIELD("vui_num_units_in_tick", r.vui_parameters_.vui_num_units_in_tick_),
  FIELD("vui_time_scale", r.vui_parameters_.vui_time_scale_),
  FIELD("vui_poc_proportional_to_timing_flag", r.vui_parameters_.vui_poc_proportional_to_timing_flag_),
  FIELD("vui_hrd_parameters_present_flag", r.vui_parameters_.vui_hrd_parameters_present_flag_),
  FIELD("bitstream_restriction_flag", r.vui_parameters_.bitstream_restriction_flag_),
  FIELD("tiles_fixed_structure_flag", r.vui_parameters_.tiles_fixed_structure_flag_),
  FIELD("motion_vectors_over_pic_boundaries_flag", r.vui_parameters_.motion_vectors_over_pic_boundaries_flag_),
  FIELD("restricted_ref_pic_lists_flag", r.vui_parameters_.restricted_ref_pic_lists_flag_),
  FIELD("min_spatial_segmentation_idc", r.vui_parameters_.min_spatial_segmentation_idc_),
  FIELD("max_bytes_per_pic_denom", r.vui_parameters_.max_bytes_per_pic_denom_),
  FIELD("max_bits_per_min_cu_denom", r.vui_parameters_.max_bits_per_min_cu_denom_),
  FIELD("log2_max_mv_length_horizontal", r.vui_parameters_.log2_max_mv_length_horizontal_),
  FIELD("log2_max_mv_length_vertical", r.vui_parameters_.log2_max_mv_length_vertical_),
  FIELD("sps_extension_present_flag", r.sps_extension_present_flag_),
};

// init_qp_minus26 and the two chroma QP offsets are signed elements, so these rows also check that
// negative values come through with their sign.
field_table_t<pic_parameter_set_t> const pps_fields = {
  FIELD("pps_pic_parameter_set_id", r.pps_pic_parameter_set_id_),
  FIELD("pps_seq_parameter_set_id", r.pps_seq_parameter_set_id_),
  FIELD("dependent_slice_segments_enabled_flag", r.dependent_slice_segments_enabled_flag_),
  FIELD("output_flag_present_flag", r.output_flag_present_flag_),
  FIELD("num_extra_slice_header_bits", r.num_extra_slice_header_bits_),
  FIELD("sign_data_hiding_enabled_flag", r.sign_data_hiding_enabled_flag_),
  FIELD("cabac_init_present_flag", r.cabac_init_present_flag_),
  FIELD("num_ref_idx_l0_default_active_minus1", r.num_ref_idx_l0_default_active_minus1_),
  FIELD("num_ref_idx_l1_default_active_minus1", r.num_ref_idx_l1_default_active_minus1_),
  FIELD("init_qp_minus26", r.init_qp_minus26_),
  FIELD("constrained_intra_pred_flag", r.constrained_intra_pred_flag_),
  FIELD("transform_skip_enabled_flag", r.transform_skip_enabled_flag_),
  FIELD("cu_qp_delta_enabled_flag", r.cu_qp_delta_enabled_flag_),
  FIELD("diff_cu_qp_delta_depth", r.diff_cu_qp_delta_depth_),
  FIELD("pps_cb_qp_offset", r.pps_cb_qp_offset_),
  FIELD("pps_cr_qp_offset", r.pps_cr_qp_offset_),
  FIELD("pps_slice_chroma_qp_offsets_present_flag", r.pps_slice_chroma_qp_offsets_present_flag_),
  FIELD("weighted_pred_flag", r.weighted_pred_flag_),
  FIELD("weighted_bipred_flag", r.weighted_bipred_flag_),
  FIELD("transquant_bypass_enabled_flag", r.transquant_bypass_enabled_flag_),
  FIELD("tiles_enabled_flag", r.tiles_enabled_flag_),
  FIELD("entropy_coding_sync_enabled_flag", r.entropy_coding_sync_enabled_flag_),
  FIELD("pps_loop_filter_across_slices_enabled_flag", r.pps_loop_filter_across_slices_enabled_flag_),
  FIELD("deblocking_filter_control_present_flag", r.deblocking_filter_control_present_flag_),
  FIELD("deblocking_filter_override_enabled_flag", r.deblocking_filter_override_enabled_flag_),
  FIELD("pps_deblocking_filter_disabled_flag", r.pps_deblocking_filter_disabled_flag_),
  FIELD("lists_modification_present_flag", r.lists_modification_present_flag_),
  FIELD("log2_parallel_merge_level_minus2", r.log2_parallel_merge_level_minus2_),
  FIELD("slice_segment_header_extension_present_flag", r.slice_segment_header_extension_present_flag_),
  FIELD("pps_extension_present_flag", r.pps_extension_present_flag_),
};

// ---------------------------------------------------------------------------
// Real streams against ffmpeg's trace
// ---------------------------------------------------------------------------

TEST(hvc_parameter_sets, ffmpeg_streams_agree_with_trace_headers)
{
  stream_set_t const& set = stream_set_t::get();
  if(!set.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");

  for(auto const& s : set.streams())
  {
    // Counted per stream because the branches below run only for units of their type. Without the
    // checks after the loop, a stream whose units were split or classified wrongly could pass with
    // nothing compared.
    uint32_t vps_count = 0, sps_count = 0, pps_count = 0;
    for(std::size_t i = 0; i != s.units.size(); ++i)
    {
      std::vector<uint8_t> const& unit = s.units[i];
      // Units and trace entries are paired by index alone, so both lists must hold the same units
      // in the same order.
      trace_unit_t const& t = s.trace[i];
      uint32_t const type = trov_test::hevc::unit_type(unit);
      // Guards that pairing. If the lists slip against each other, the types will soon differ, and
      // stopping here avoids a flood of misleading field mismatches.
      ASSERT_EQ(type, t.get("nal_unit_type")) << s.name << " unit " << i;
      std::string const where = s.name + " unit " + std::to_string(i);
      if(type == NAL_VPS)
      {
        video_parameter_set_t const vps = vps_of(unit);
        expect_ptl(t, vps, where);
        // The two required names are coded in every VPS, whatever its flags say, so their absence
        // would mean that the trace was not understood.
        expect_fields(t, vps, vps_fields,
                      {"vps_max_sub_layers_minus1", "vps_timing_info_present_flag"},
                      where);
        ++vps_count;
      }
      else if(type == NAL_SPS)
      {
        seq_parameter_set_t const sps = sps_of(unit);
        expect_ptl(t, sps, where);
        // video_format and vui_time_scale are conditional in HEVC. Requiring them demands streams
        // whose SPS carries a VUI with signal type and timing, so that the VUI rows are really
        // exercised.
        expect_fields(t, sps, sps_fields,
                      {"chroma_format_idc", "pic_width_in_luma_samples",
                       "vui_parameters_present_flag", "video_format",
                       "vui_time_scale"},
                      where);
        ++sps_count;
      }
      else if(type == NAL_PPS)
      {
        pic_parameter_set_t const pps = pps_of(unit);
        // No expect_ptl call here, since a PPS has no profile, tier and level. init_qp_minus26
        // comes before the optional parts of the PPS and the sync flag after the QP offsets, so
        // the two cover different stretches of it.
        expect_fields(t, pps, pps_fields,
                      {"init_qp_minus26", "entropy_coding_sync_enabled_flag"},
                      where);
        ++pps_count;
      }
    }
    EXPECT_GE(vps_count, 1u) << s.name;
    EXPECT_GE(sps_count, 1u) << s.name;
    EXPECT_GE(pps_count, 1u) << s.name;
  }
}

// What each stream was made to carry, read back.
TEST(hvc_parameter_sets, ffmpeg_stream_features)
{
  stream_set_t const& set = stream_set_t::get();
  if(!set.available())
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed");

  // Parses the first SPS of the named stream and ignores later ones. A stream without one throws,
  // which googletest reports as a failure of this test, so the checks below never run on an empty
  // record.
  auto first_sps = [&](std::string const& name) {
    for(auto const& unit : set.stream(name).units)
      if(trov_test::hevc::unit_type(unit) == NAL_SPS)
        return sps_of(unit);
    throw std::runtime_error("no SPS");
  };
  // The same search for the first VPS.
  auto first_vps = [&](std::string const& name) {
    for(auto const& unit : set.stream(name).units)
      if(trov_test::hevc::unit_type(unit) == NAL_VPS)
        return vps_of(unit);
    throw std::runtime_error("no VPS");
  };

  // Unlike the trace comparison, the expected values here are written out, so an error shared by
  // the trace handling and the tables would still show up.
  seq_parameter_set_t const main = first_sps("main");
  EXPECT_TRUE(main.conformance_window_flag_);
  EXPECT_EQ(main.vui_parameters_.aspect_ratio_idc_, 2); // 12:11
  EXPECT_TRUE(main.vui_parameters_.vui_hrd_parameters_present_flag_);
  // x265 puts the HRD only in the VUI.
  EXPECT_FALSE(first_vps("main").vps_timing_info_present_flag_);

  // The bit depth is stored less 8, so 2 means 10 bits. An aspect_ratio_idc of 255 announces an
  // explicit sample aspect ratio, which is why sar_width and sar_height are coded and can be
  // checked as 5:3.
  seq_parameter_set_t const main10 = first_sps("main10");
  EXPECT_EQ(main10.profile_tier_level_.general_profile_idc_, 2);
  EXPECT_EQ(main10.bit_depth_luma_minus8_, 2u);
  EXPECT_EQ(main10.vui_parameters_.aspect_ratio_idc_, 255);
  EXPECT_EQ(main10.vui_parameters_.sar_width_, 5);
  EXPECT_EQ(main10.vui_parameters_.sar_height_, 3);
  EXPECT_TRUE(main10.vui_parameters_.video_full_range_flag_);
  EXPECT_EQ(main10.vui_parameters_.colour_primaries_, 9u);
  EXPECT_EQ(main10.vui_parameters_.transfer_characteristics_, 16u);
  EXPECT_EQ(main10.vui_parameters_.matrix_coeffs_, 9u);

  // A chroma_format_idc of 3 is 4:4:4, the one format for which separate_colour_plane_flag is
  // coded. The flag is therefore really read here, and not just left at its default.
  seq_parameter_set_t const rext = first_sps("rext");
  EXPECT_EQ(rext.profile_tier_level_.general_profile_idc_, 4);
  EXPECT_EQ(rext.chroma_format_idc_, 3);
  EXPECT_FALSE(rext.separate_colour_plane_flag_);
  EXPECT_TRUE(rext.scaling_list_enabled_flag_);
  EXPECT_FALSE(rext.sample_adaptive_offset_enabled_flag_);
  // Goes over all PPS units of the stream, so a later PPS that lacks either tool would fail as
  // well.
  for(auto const& unit : set.stream("rext").units)
    if(trov_test::hevc::unit_type(unit) == NAL_PPS)
    {
      EXPECT_TRUE(pps_of(unit).transquant_bypass_enabled_flag_);
      EXPECT_TRUE(pps_of(unit).transform_skip_enabled_flag_);
    }
}

// ---------------------------------------------------------------------------
// Crafted parameter sets
// ---------------------------------------------------------------------------

using trov_test::hevc::make_pps;
using trov_test::hevc::make_sps;
using trov_test::hevc::make_vps;
using trov_test::hevc::pps_recipe_t;
using trov_test::hevc::sps_recipe_t;
using trov_test::hevc::vps_recipe_t;

// The header bytes 0x40 0x01 give type (0x40 >> 1) & 0x3f = 32, the VPS, and 1 in the low three
// bits for the temporal id plus 1.
TEST(hvc_parameter_sets, nal_unit_view)
{
  uint8_t const unit[] = {0x40, 0x01, 0x0c, 0x00, 0x00};
  nal_t const nal(unit, sizeof unit);
  EXPECT_EQ(nal.type(), NAL_VPS);
  EXPECT_EQ(nal.temporal_id_plus1(), 1);
  // The trailing zero bytes are not part of the RBSP.
  trov::rbsp_bitstream_t is = nal.rbsp_reader();
  // Of the three payload bytes 0x0c 0x00 0x00 only the first remains, hence 8 bits and not 24.
  EXPECT_EQ(is.size(), 8u);

  // A single byte cannot hold the two-byte header, so the constructor itself has to fail, before
  // any reader is made.
  std::string const text = trov_test::failure_text(
    [&] { nal_t(unit, 1); }, TROV_415);
  EXPECT_NE(text.find("'size >= nal_unit_header_bytes()'"), std::string::npos) << text;
}

// The checks at the end look at fields coded before the HRD data and at no HRD value. A wrongly
// read HRD still shows, because the VPS reader requires its position to match the end of the data
// once it has finished.
TEST(hvc_parameter_sets, vps_with_timing_and_hrd)
{
  vps_recipe_t recipe;
  // The HRD part of a VPS is coded inside the timing block, so the hrd callback needs timing
  // switched on.
  recipe.timing = true;
  recipe.num_units_in_tick = 1001;
  recipe.time_scale = 60000;
  // Two layer sets, so that the two HRD sets written below stay within the number allowed; more
  // HRD sets than layer sets is one of the bad cases.
  recipe.num_layer_sets_minus1 = 1;
  recipe.hrd = [](rbsp_t& w) {
    w.ue(2);                                // vps_num_hrd_parameters
    w.ue(0);                                // hrd_layer_set_idx
    // Common information: NAL HRD with sub-picture parameters.
    w.flag(1).flag(0).flag(1).u(8, 23).u(5, 4).flag(1).u(5, 3);
    // The third 4-bit value, the sub-picture CPB size scale, is coded only because the sub-picture
    // flag above is 1. The three 5-bit values are delay lengths.
    w.u(4, 1).u(4, 2).u(4, 3).u(5, 23).u(5, 23).u(5, 23);
    // Sub-layer 0: not fixed, not low delay, 2 CPBs of 4 values each.
    w.flag(0).flag(0).flag(0).ue(1);
    // Each CPB has a bit rate and a size, then the same two again for sub-pictures, then the CBR
    // flag. Without sub-picture parameters it would be two values and the flag.
    for(int i = 0; i != 2; ++i)
      w.ue(1000).ue(2000).ue(3).ue(4).flag(1);
    // The reader must keep the NAL HRD and sub-picture flags of the first set for this one. If it
    // reset them, it would take too few values per CPB and lose its place in the stream.
    w.ue(1).flag(0);                        // second set: no common information
    // Inherited NAL HRD with sub-picture parameters: fixed rate.
    w.flag(1).ue(0).ue(0);
    // The sub-layer is fixed rate, so the line above holds a duration and no low-delay flag, and
    // its CPB count minus 1 is 0: just one CPB follows, again with four values and a flag.
    w.ue(5).ue(6).ue(7).ue(8).flag(0);
  };
  video_parameter_set_t const vps = vps_of(make_vps(recipe));
  EXPECT_TRUE(vps.vps_timing_info_present_flag_);
  EXPECT_EQ(vps.vps_num_units_in_tick_, 1001u);
  EXPECT_EQ(vps.vps_time_scale_, 60000u);
  EXPECT_EQ(vps.vps_num_layer_sets_minus1_, 1u);
  EXPECT_EQ(vps.vps_max_dec_pic_buffering_minus1_[0], 4);
  EXPECT_EQ(vps.vps_max_num_reorder_pics_[0], 2);
  EXPECT_EQ(vps.vps_max_latency_increase_plus1_[0], 5);
  // Two reserved bits that are both 1, hence 3.
  EXPECT_EQ(vps.vps_reserved_three_2bits_, 3);
}

TEST(hvc_parameter_sets, profile_tier_level_with_sub_layers)
{
  // maxNumSubLayersMinus1 2: two pairs of sub-layer flags (the first with a
  // profile and a level), then 6 x 2 reserved bits, then 88 + 8 bits.
  rbsp_t w;
  // Writes the general part with profile 2 and level 123. The sub-layer parts that follow are
  // written by hand.
  trov_test::hevc::write_ptl(w, 2, 123);
  w.flag(1).flag(1).flag(0).flag(0);
  w.u(12, 0);
  w.u(88, 0).u(8, 0);
  // A marker right after the structure. Reading it back at the end of the test proves that the
  // reader consumed exactly the bits written above, neither stopping early nor running on.
  w.u(8, 0xa5); // what follows
  w.trailing();
  std::vector<uint8_t> const bytes = w.bytes();
  // Reads the bare bits, with no NAL header in front. The reader is given pointers into bytes, so
  // that vector has to stay alive and unchanged while it is in use.
  trov::rbsp_bitstream_t is(bytes.data(), bytes.data() + bytes.size());
  profile_tier_level_t const ptl = read_profile_tier_level(is, 2);
  EXPECT_EQ(ptl.general_profile_idc_, 2);
  EXPECT_EQ(ptl.general_level_idc_, 123);
  // Flags 1 and 2 counted from the top bit: 0x40000000 | 0x20000000.
  EXPECT_EQ(ptl.general_profile_compatibility_flags_, 0x60000000u);
  EXPECT_TRUE(ptl.general_progressive_source_flag_);
  EXPECT_TRUE(ptl.general_frame_only_constraint_flag_);
  EXPECT_TRUE(ptl.sub_layer_profile_present_flag_[0]);
  EXPECT_TRUE(ptl.sub_layer_level_present_flag_[0]);
  EXPECT_FALSE(ptl.sub_layer_profile_present_flag_[1]);
  // The 88 + 8 bits of sub-layer 0 must have been consumed, and nothing for sub-layer 1, whose two
  // flags are 0.
  EXPECT_EQ(trov::read_bits(is, 8), 0xa5u);
}

TEST(hvc_parameter_sets, sps_defaults_and_vui)
{
  sps_recipe_t recipe;
  // With no VUI coded, the VUI record must still hold the values HEVC infers for absent fields, 5
  // for the video format and 2 for the three colour fields, so zero-initialising it would not be
  // enough.
  seq_parameter_set_t const plain = sps_of(make_sps(recipe));
  EXPECT_EQ(plain.chroma_format_idc_, 1);
  EXPECT_EQ(plain.pic_width_in_luma_samples_, 64u);
  EXPECT_FALSE(plain.vui_parameters_present_flag_);
  EXPECT_EQ(plain.vui_parameters_.video_format_, 5);
  EXPECT_EQ(plain.vui_parameters_.colour_primaries_, 2u);
  EXPECT_EQ(plain.vui_parameters_.transfer_characteristics_, 2u);
  EXPECT_EQ(plain.vui_parameters_.matrix_coeffs_, 2u);

  // BT.709 colour description.
  recipe.vui = [](rbsp_t& w) {
    // The two 16-bit sizes are present only because the idc is 255. Any other idc would make the
    // reader take them for the flags that follow.
    w.flag(1).u(8, 255).u(16, 4).u(16, 3);  // extended SAR 4:3
    w.flag(0);                              // overscan
    // Signal type present, format 2, not full range, then a colour description with three 8-bit
    // codes.
    w.flag(1).u(3, 2).flag(0).flag(1).u(8, 1).u(8, 1).u(8, 1);
    w.flag(1).ue(1).ue(2);                  // chroma location
    w.flag(0).flag(0).flag(0);
    w.flag(1).ue(8).ue(8).ue(0).ue(2);      // default display window
    // Timing: 1 unit per tick, a scale of 50, POC proportional to timing with a tick count minus 1
    // of 1, and no HRD.
    w.flag(1).u(32, 1).u(32, 50).flag(1).ue(1).flag(0);
    // The restriction block comes last. Since elements are coded back to back with no markers, the
    // check that its final field is 15 also covers the position after all the earlier blocks.
    w.flag(1).flag(1).flag(1).flag(0).ue(0).ue(2).ue(1).ue(15).ue(15);
  };
  seq_parameter_set_t const sps = sps_of(make_sps(recipe));
  vui_parameters_t const& vui = sps.vui_parameters_;
  EXPECT_TRUE(sps.vui_parameters_present_flag_);
  EXPECT_EQ(vui.aspect_ratio_idc_, 255);
  EXPECT_EQ(vui.sar_width_, 4);
  EXPECT_EQ(vui.sar_height_, 3);
  EXPECT_EQ(vui.video_format_, 2);
  EXPECT_EQ(vui.colour_primaries_, 1u);
  EXPECT_EQ(vui.transfer_characteristics_, 1u);
  EXPECT_EQ(vui.matrix_coeffs_, 1u);
  EXPECT_EQ(vui.chroma_sample_loc_type_bottom_field_, 2u);
  EXPECT_EQ(vui.def_disp_win_left_offset_, 8u);
  EXPECT_EQ(vui.def_disp_win_bottom_offset_, 2u);
  EXPECT_EQ(vui.vui_time_scale_, 50u);
  EXPECT_EQ(vui.vui_num_ticks_poc_diff_one_minus1_, 1u);
  EXPECT_TRUE(vui.bitstream_restriction_flag_);
  EXPECT_EQ(vui.max_bytes_per_pic_denom_, 2u);
  EXPECT_EQ(vui.log2_max_mv_length_vertical_, 15u);

  // Without a video signal type the colour fields keep their defaults.
  recipe.vui = [](rbsp_t& w) {
    // Ten flags close an empty VUI: eight up to the default display window, one for timing and one
    // for the bitstream restriction. The POC and HRD flags are not among them, as they are coded
    // only within the timing block.
    w.flag(0).flag(0).flag(0).flag(0).flag(0).flag(0).flag(0).flag(0).flag(0).flag(0);
  };
  seq_parameter_set_t const bare = sps_of(make_sps(recipe));
  EXPECT_TRUE(bare.vui_parameters_present_flag_);
  EXPECT_EQ(bare.vui_parameters_.video_format_, 5);
  EXPECT_EQ(bare.vui_parameters_.colour_primaries_, 2u);
  EXPECT_EQ(bare.vui_parameters_.matrix_coeffs_, 2u);
}

TEST(hvc_parameter_sets, sps_chroma_444_reads_separate_colour_plane)
{
  sps_recipe_t recipe;
  recipe.chroma_format_idc = 3;
  recipe.separate_colour_plane_flag = true;
  seq_parameter_set_t const sps = sps_of(make_sps(recipe));
  EXPECT_EQ(sps.chroma_format_idc_, 3);
  EXPECT_TRUE(sps.separate_colour_plane_flag_);
  // With separately coded planes each plane is treated like monochrome, so the derived type is 0
  // although chroma_format_idc is 3.
  EXPECT_EQ(chroma_array_type(sps), 0u);
  // The width is coded right after the plane flag. A reader that missed the flag would take its 1
  // bit as a complete Exp-Golomb code and get a width of 0.
  EXPECT_EQ(sps.pic_width_in_luma_samples_, 64u);
}

TEST(hvc_parameter_sets, sps_scaling_lists_long_term_and_extension)
{
  sps_recipe_t recipe;
  recipe.scaling_list = [](rbsp_t& w) {
    // Follows the coding order: six matrices for each of the sizes 0 to 2, and for size 3 only
    // matrices 0 and 3, hence the step of 3.
    for(int sizeId = 0; sizeId < 4; ++sizeId)
      for(int matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1)
      {
        if(matrixId % 2)
        {
          // The condition holds for every odd matrixId, so the delta written is 1. It refers one
          // coded matrix back, which for size 3 takes matrix 3 to matrix 0.
          w.flag(0).ue(matrixId > 0 ? 1 : 0); // predicted from the previous
          continue;
        }
        w.flag(1);
        // Sizes 2 and 3 code a separate DC value before the coefficients; 247 is the largest value
        // allowed.
        if(sizeId > 1)
          w.se(247);
        // 16 coefficients for size 0, since 1 << 4 is 16, and 64 for the others: size 1 gives 1 <<
        // 6 = 64, and larger results are capped because bigger matrices are coded as 8x8.
        int const coefNum = std::min(64, 1 << (4 + (sizeId << 1)));
        for(int i = 0; i != coefNum; ++i)
          w.se(i % 2 ? -128 : 127);
      }
  };
  recipe.long_term = true;
  recipe.num_long_term_ref_pics_sps = 3;
  // An extension payload of 8 + 19 bits. The test asks that the present flag is kept and that the
  // payload does not make the parse fail; its content is not checked.
  recipe.extension = [](rbsp_t& w) { w.flag(1).flag(0).flag(0).u(5, 0).u(19, 0x5a5a5); };
  seq_parameter_set_t const sps = sps_of(make_sps(recipe));
  EXPECT_TRUE(sps.sps_scaling_list_data_present_flag_);
  EXPECT_EQ(sps.num_long_term_ref_pics_sps_, 3u);
  EXPECT_EQ(sps.lt_ref_pic_poc_lsb_sps_[2], 12u);
  EXPECT_TRUE(sps.used_by_curr_pic_lt_sps_flag_[0]);
  EXPECT_FALSE(sps.used_by_curr_pic_lt_sps_flag_[1]);
  EXPECT_TRUE(sps.sps_extension_present_flag_);
}

// Each set after the first is predicted from the set just before it. With n deltas in that set, n
// + 1 entries are described: one per delta, shifted by deltaRps, and a last one for deltaRps
// itself. An entry has a used flag, and only if that is 0 a second flag telling whether the entry
// is kept at all.
TEST(hvc_parameter_sets, short_term_sets_explicit_and_predicted)
{
  sps_recipe_t recipe;
  recipe.num_short_term_ref_pic_sets = 3;
  recipe.st_ref_pic_sets = [](rbsp_t& w) {
    // Set 0: -1 (used), -3 (not used), +2 (used).
    w.ue(2).ue(1).ue(0).flag(1).ue(1).flag(0).ue(1).flag(1);
    // Set 1 from set 0 with deltaRps -1: every entry and deltaRps itself.
    w.flag(1).flag(1).ue(0);
    // Five bits for four entries: 1, 1, then 0 1 for an entry that is kept but unused, then 1. The
    // shift by -1 turns -1, -3, +2 into -2, -4, +1, and deltaRps adds -1.
    w.flag(1).flag(1).flag(0).flag(1).flag(1);
    // Set 2 from set 1 with deltaRps +2: entry 0 dropped, entry 1 kept
    // unused, the rest used.
    w.flag(1).flag(0).ue(1);
    // Seven bits for five entries: 0 0 drops the first, 0 1 keeps the second unused, and three 1
    // bits use the rest. From -2, -4, +1, -1 and a shift of +2 this leaves -2, +3, +1, +2.
    w.flag(0).flag(0).flag(0).flag(1).flag(1).flag(1).flag(1);
  };
  seq_parameter_set_t const sps = sps_of(make_sps(recipe));
  ASSERT_EQ(sps.num_short_term_ref_pic_sets_, 3u);

  st_ref_pic_set_t const& s0 = sps.st_ref_pic_sets_[0];
  // Deltas are coded as distance minus 1 from the previous entry on the same side of zero: 0 gives
  // -1, then 1 gives -1 - 2 = -3. The positive side starts again from zero, so 1 gives +2.
  EXPECT_EQ(s0.num_negative_pics_, 2u);
  ASSERT_EQ(s0.num_delta_pocs_, 3u);
  EXPECT_EQ(s0.delta_poc_[0], -1);
  EXPECT_EQ(s0.delta_poc_[1], -3);
  EXPECT_EQ(s0.delta_poc_[2], 2);
  EXPECT_TRUE(s0.used_by_curr_pic_[0]);
  EXPECT_FALSE(s0.used_by_curr_pic_[1]);

  // A set predicted from one with 3 deltas yields up to 4 entries.
  st_ref_pic_set_t const& s1 = sps.st_ref_pic_sets_[1];
  ASSERT_EQ(s1.num_delta_pocs_, 4u);
  EXPECT_EQ(s1.delta_poc_[0], -2);
  EXPECT_EQ(s1.delta_poc_[1], -4);
  EXPECT_EQ(s1.delta_poc_[2], 1);
  EXPECT_EQ(s1.delta_poc_[3], -1);
  EXPECT_TRUE(s1.used_by_curr_pic_[1]);
  EXPECT_FALSE(s1.used_by_curr_pic_[2]);
  // Predicted entries stay in the order of the set they come from, with deltaRps last, so the
  // negative ones need not be together at the front. Here they are entries 0, 1 and 3, and the
  // count goes by sign.
  EXPECT_EQ(s1.num_negative_pics_, 3u);

  st_ref_pic_set_t const& s2 = sps.st_ref_pic_sets_[2];
  ASSERT_EQ(s2.num_delta_pocs_, 4u);
  EXPECT_EQ(s2.delta_poc_[0], -2);
  EXPECT_FALSE(s2.used_by_curr_pic_[0]);
  EXPECT_EQ(s2.delta_poc_[1], 3);
  EXPECT_EQ(s2.delta_poc_[2], 1);
  EXPECT_EQ(s2.delta_poc_[3], 2);
  EXPECT_EQ(s2.num_negative_pics_, 1u);
}

TEST(hvc_parameter_sets, short_term_set_predicted_from_two_deltas)
{
  // The edge case of the reader: a set predicted from a set with 2 deltas
  // has at most 3 entries.
  sps_recipe_t recipe;
  recipe.num_short_term_ref_pic_sets = 2;
  recipe.st_ref_pic_sets = [](rbsp_t& w) {
    // Set 0 is -1 and +1, both used. Set 1 has deltaRps +1 and three used entries: -1 + 1 = 0, 1 +
    // 1 = 2 and deltaRps itself, 1.
    w.ue(1).ue(1).ue(0).flag(1).ue(0).flag(1);
    w.flag(1).flag(0).ue(0).flag(1).flag(1).flag(1);
  };
  seq_parameter_set_t const sps = sps_of(make_sps(recipe));
  st_ref_pic_set_t const& s1 = sps.st_ref_pic_sets_[1];
  ASSERT_EQ(s1.num_delta_pocs_, 3u);
  EXPECT_EQ(s1.delta_poc_[0], 0);
  EXPECT_EQ(s1.delta_poc_[1], 2);
  EXPECT_EQ(s1.delta_poc_[2], 1);
}

TEST(hvc_parameter_sets, pps_fields_tiles_deblocking_extension)
{
  pps_recipe_t recipe;
  // The two ids differ from each other, so swapping them in the reader would be noticed.
  recipe.pps_id = 5;
  recipe.sps_id = 2;
  recipe.dependent_slice_segments_enabled_flag = true;
  recipe.num_extra_slice_header_bits = 7;
  // 14 is the largest value accepted; 15 is refused in the bad cases. The l1 value differs so that
  // the two lists cannot be mixed up.
  recipe.num_ref_idx_l0_default_active_minus1 = 14;
  recipe.num_ref_idx_l1_default_active_minus1 = 3;
  recipe.tiles = [](rbsp_t& w) {
    // Two column widths and one row height, each one fewer than the number of tiles in that
    // direction because the last follows from the picture size. The final flag is the loop filter
    // across tiles.
    w.ue(2).ue(1).flag(0).ue(4).ue(5).ue(6).flag(1); // 3x2 tiles, explicit
  };
  recipe.deblocking_control = true;
  recipe.deblocking_override_enabled = true;
  recipe.lists_modification_present_flag = true;
  recipe.slice_header_extension = true;
  recipe.extension = [](rbsp_t& w) { w.u(8, 0x80).u(13, 0x1fff); };
  pic_parameter_set_t const pps = pps_of(make_pps(recipe));
  EXPECT_EQ(pps.pps_pic_parameter_set_id_, 5);
  EXPECT_EQ(pps.pps_seq_parameter_set_id_, 2);
  EXPECT_TRUE(pps.dependent_slice_segments_enabled_flag_);
  EXPECT_EQ(pps.num_extra_slice_header_bits_, 7);
  EXPECT_EQ(pps.num_ref_idx_l0_default_active_minus1_, 14u);
  EXPECT_EQ(pps.num_ref_idx_l1_default_active_minus1_, 3u);
  EXPECT_TRUE(pps.tiles_enabled_flag_);
  // The deblocking fields and all those below are coded after the tile lists, so they come out
  // right only if the reader took exactly two widths and one height.
  EXPECT_TRUE(pps.deblocking_filter_override_enabled_flag_);
  EXPECT_FALSE(pps.pps_deblocking_filter_disabled_flag_);
  EXPECT_TRUE(pps.lists_modification_present_flag_);
  EXPECT_TRUE(pps.slice_segment_header_extension_present_flag_);
  EXPECT_TRUE(pps.pps_extension_present_flag_);
}

// ---------------------------------------------------------------------------
// Bad input: every case fails with TROV_415 and names what is wrong
// ---------------------------------------------------------------------------

struct bad_case_t
{
  char const* name;
  // Runs later, inside failure_text, so it has to own whatever it needs.
  std::function<void()> parse;
  char const* text; // a part of the failure text
};

// Appends bytes after a finished unit. Both vectors are copies, so the caller's stay as they were.
// For the tail to reach the parser it must not be all zeros, as nal_t leaves trailing zero bytes
// out of the payload; hence the 0x80 used below.
std::vector<uint8_t> with_tail(std::vector<uint8_t> unit, std::vector<uint8_t> tail)
{
  unit.insert(unit.end(), tail.begin(), tail.end());
  return unit;
}

// Keeps the first size bytes. The size must not exceed the unit's length, because resize would
// then pad with zeros and not shorten.
std::vector<uint8_t> cut(std::vector<uint8_t> unit, std::size_t size)
{
  unit.resize(size);
  return unit;
}

TEST(hvc_parameter_sets, bad_input_fails_with_415)
{
  // These three turn a recipe into a parse call that runs later. The inner lambda copies the
  // recipe, because the parameter s is gone by the time the table is walked.
  auto vps = [](vps_recipe_t s) { return [s] { vps_of(make_vps(s)); }; };
  auto sps = [](sps_recipe_t s) { return [s] { sps_of(make_sps(s)); }; };
  auto pps = [](pps_recipe_t s) { return [s] { pps_of(make_pps(s)); }; };

  vps_recipe_t v;
  pps_recipe_t p;

  // Where possible a case breaks a single rule by the smallest step past its limit, and expects
  // the text of that very check, so that failing for some other reason does not count as a pass.
  std::vector<bad_case_t> const cases = {
    {"vps reserved bits 0xfffe",
     vps([] { vps_recipe_t s; s.reserved_0xffff = 0xfffe; return s; }()),
     "'vps.vps_reserved_0xffff_16bits_ == 0xffff'"},
    {"vps 8 sub-layers",
     vps([] { vps_recipe_t s; s.max_sub_layers_minus1 = 7; return s; }()),
     "'maxNumSubLayersMinus1 <= 6'"},
    {"vps 1025 layer sets",
     vps([] { vps_recipe_t s; s.num_layer_sets_minus1 = 1024; return s; }()),
     "Invalid vps_num_layer_sets_minus1"},
    {"vps more HRD sets than layer sets",
     vps([] {
       vps_recipe_t s;
       s.timing = true;
       // Only the count is written: it has to be refused before any HRD set is read.
       s.hrd = [](rbsp_t& w) { w.ue(2); };
       return s;
     }()),
     "Invalid vps_num_hrd_parameters"},
    {"vps HRD with 33 CPBs",
     vps([] {
       vps_recipe_t s;
       s.timing = true;
       s.hrd = [](rbsp_t& w) {
         // One HRD set with NAL parameters and no sub-picture ones, so each CPB below has two
         // values and a flag.
         w.ue(1).ue(0).flag(1).flag(0).flag(0).u(8, 0).u(15, 0);
         // Coded as the count minus 1, so 32 means 33 CPBs. All 33 are written out, so that the
         // range check has to catch this and not the end of the data.
         w.flag(0).flag(0).flag(0).ue(32);
         for(int i = 0; i != 33; ++i)
           w.ue(0).ue(0).flag(0);
       };
       return s;
     }()),
     "Invalid cpb_cnt_minus1"},
    {"vps cut short", [v] { vps_of(cut(make_vps(v), 10)); },
     "Error parsing bitstream"},
    {"vps with a byte after its trailing bits",
     [v] { vps_of(with_tail(make_vps(v), {0x80})); }, "is.tell() == is.size()"},
    {"sps chroma_format_idc 4",
     sps([] { sps_recipe_t s; s.chroma_format_idc = 4; return s; }()),
     "'sps.chroma_format_idc_ < 4'"},
    {"sps chroma_format_idc 256 (not taken as 0)",
     sps([] { sps_recipe_t s; s.chroma_format_idc = 256; return s; }()),
     "'sps.chroma_format_idc_ < 4'"},
    {"sps log2_max_pic_order_cnt_lsb_minus4 13",
     sps([] { sps_recipe_t s; s.log2_max_poc_lsb_minus4 = 13; return s; }()),
     "Invalid log2_max_pic_order_cnt_lsb_minus4"},
    {"sps 65 short-term sets",
     sps([] { sps_recipe_t s; s.num_short_term_ref_pic_sets = 65; return s; }()),
     "Invalid num_short_term_ref_pic_sets"},
    {"sps 17 negative pictures",
     sps([] {
       sps_recipe_t s;
       s.num_short_term_ref_pic_sets = 1;
       // Only the two counts are written, as the check must come before any delta is read. The
       // next case does the same for the positive side.
       s.st_ref_pic_sets = [](rbsp_t& w) { w.ue(17).ue(0); };
       return s;
     }()),
     "'num_negative_pics <= 16'"},
    {"sps 17 positive pictures",
     sps([] {
       sps_recipe_t s;
       s.num_short_term_ref_pic_sets = 1;
       s.st_ref_pic_sets = [](rbsp_t& w) { w.ue(0).ue(17); };
       return s;
     }()),
     "'num_positive_pics <= 16'"},
    {"sps delta_poc_s0_minus1 32768",
     sps([] {
       sps_recipe_t s;
       s.num_short_term_ref_pic_sets = 1;
       // One negative picture whose distance is one above 32767, the largest value allowed.
       s.st_ref_pic_sets = [](rbsp_t& w) { w.ue(1).ue(0).ue(32768).flag(1); };
       return s;
     }()),
     "Invalid delta_poc_s0_minus1"},
    {"sps delta_poc_s1_minus1 2^32 - 2",
     sps([] {
       sps_recipe_t s;
       s.num_short_term_ref_pic_sets = 1;
       // Adding 1 to this value gives 2^32 - 1, which is -1 when taken as a signed 32-bit number.
       // The check therefore has to look at the coded value, before it is turned into a delta.
       s.st_ref_pic_sets = [](rbsp_t& w) { w.ue(0).ue(1).ue(0xfffffffe).flag(1); };
       return s;
     }()),
     "Invalid delta_poc_s1_minus1"},
    {"sps abs_delta_rps_minus1 32768",
     sps([] {
       sps_recipe_t s;
       s.num_short_term_ref_pic_sets = 2;
       s.st_ref_pic_sets = [](rbsp_t& w) {
         // An empty first set, so the second one describes a single entry, deltaRps itself.
         w.ue(0).ue(0);
         w.flag(1).flag(0).ue(32768).flag(1);
       };
       return s;
     }()),
     "Invalid abs_delta_rps_minus1"},
    {"sps predicted set of 33 pictures",
     sps([] {
       sps_recipe_t s;
       s.num_short_term_ref_pic_sets = 2;
       s.st_ref_pic_sets = [](rbsp_t& w) {
         // Set 0 is full, with 16 pictures on each side, and must be accepted for the case to get
         // as far as set 1.
         w.ue(16).ue(16);
         for(int i = 0; i != 32; ++i)
           w.ue(0).flag(1);
         // deltaRps is +101, so the shifted deltas run from 85 to 117 without 101, which deltaRps
         // itself supplies: 33 different entries, none of them zero, one more than fits.
         w.flag(1).flag(0).ue(100);
         for(int i = 0; i != 33; ++i)
           w.flag(1);
       };
       return s;
     }()),
     "Too many pictures in st_ref_pic_set"},
    {"sps 33 long-term pictures",
     sps([] {
       sps_recipe_t s;
       s.long_term = true;
       s.num_long_term_ref_pics_sps = 33;
       return s;
     }()),
     "Invalid num_long_term_ref_pics_sps"},
    {"sps VUI HRD with 33 CPBs",
     sps([] {
       sps_recipe_t s;
       s.vui = [](rbsp_t& w) {
         // Eight flags skip everything before the timing block, which has to be present because
         // the HRD is coded inside it.
         w.flag(0).flag(0).flag(0).flag(0).flag(0).flag(0).flag(0).flag(0);
         w.flag(1).u(32, 1).u(32, 25).flag(0).flag(1);
         // Here the VCL flag is the one set, unlike the VPS case, so the count check is reached
         // through the other kind of HRD.
         w.flag(0).flag(1).flag(0).u(8, 0).u(15, 0);
         w.flag(0).flag(0).flag(0).ue(32);
       };
       return s;
     }()),
     "Invalid cpb_cnt_minus1"},
    {"sps scaling list predicted from a later matrix",
     sps([] {
       sps_recipe_t s;
       // This is the very first matrix, so a delta of 1 would refer to matrix 0 - 1 = -1.
       s.scaling_list = [](rbsp_t& w) { w.flag(0).ue(1); };
       return s;
     }()),
     "Invalid scaling_list_pred_matrix_id_delta"},
    {"sps scaling list delta 128",
     sps([] {
       sps_recipe_t s;
       s.scaling_list = [](rbsp_t& w) { w.flag(1).se(128); };
       return s;
     }()),
     "Invalid scaling_list_delta_coef"},
    {"sps scaling list DC -8",
     sps([] {
       sps_recipe_t s;
       s.scaling_list = [](rbsp_t& w) {
         // Twelve lists predicted with delta 0 pass over sizes 0 and 1, six matrices each. The
         // next list has size 2, the first size with a DC value.
         for(int i = 0; i != 12; ++i)
           w.flag(0).ue(0);
         // The value is stored less 8, so -8 would mean a DC of 0; the smallest allowed is -7, for
         // a DC of 1.
         w.flag(1).se(-8);
       };
       return s;
     }()),
     "Invalid scaling_list_dc_coef_minus8"},
    {"sps Exp-Golomb code with 33 leading zeros",
     [] {
       rbsp_t w;
       // The fixed start of an SPS, written by hand up to the first Exp-Golomb code, the SPS id,
       // which is the one made too long.
       w.u(4, 0).u(3, 0).flag(1);
       trov_test::hevc::write_ptl(w);
       w.zeros_then_one(33).u(33, 0).trailing();
       // This 33 is the NAL unit type of an SPS and has nothing to do with the number of zeros
       // above.
       sps_of(w.nal(33));
     },
     "more than 32 leading zero bits"},
    {"sps cut inside the VUI",
     [] {
       sps_recipe_t s;
       s.vui = [](rbsp_t& w) { w.flag(1).u(8, 255).u(16, 4).u(16, 3).flag(0); };
       // Kept in a variable because the cut is measured from the unit's own size. The VUI is near
       // the end of an SPS, so a few bytes off the end reach into it.
       std::vector<uint8_t> const unit = make_sps(s);
       sps_of(cut(unit, unit.size() - 3));
     },
     "Error parsing bitstream"},
    {"pps 16 default l0 references",
     pps([] { pps_recipe_t s; s.num_ref_idx_l0_default_active_minus1 = 15; return s; }()),
     "Invalid num_ref_idx_l0_default_active_minus1"},
    {"pps 16 default l1 references",
     pps([] { pps_recipe_t s; s.num_ref_idx_l1_default_active_minus1 = 15; return s; }()),
     "Invalid num_ref_idx_l1_default_active_minus1"},
    {"pps 2^32 - 1 tile columns",
     pps([] {
       pps_recipe_t s;
       // The largest coded count, 2^32 - 1 columns once 1 is added. Explicit sizes are announced
       // but hardly any data follows, so reading the widths has to stop at the end of the data.
       s.tiles = [](rbsp_t& w) { w.ue(0xfffffffe).ue(0).flag(0).ue(1).ue(1); };
       return s;
     }()),
     "Error parsing bitstream"},
    {"pps cut short", [p] { pps_of(cut(make_pps(p), 4)); }, "Error parsing bitstream"},
  };

  // EXPECT and not ASSERT, so one failing case does not hide the ones after it; its name is put in
  // front of the text received.
  for(bad_case_t const& c : cases)
  {
    std::string const text = trov_test::failure_text(c.parse, TROV_415);
    EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
  }
}

} // namespace
