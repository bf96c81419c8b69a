#ifndef QUILLON_CODEC_HVC_PARAMETER_SETS_H
#define QUILLON_CODEC_HVC_PARAMETER_SETS_H

// The H.265/HEVC bitstream layer: the NAL unit view, the RBSP reader of a
// NAL unit and the readers of the video, sequence and picture parameter
// sets (with VUI) into records that keep the fields the system uses.
//
// HEVC parameter sets are only ever read: the hvcC arrays keep the bytes of
// the units they came from. Every count that the syntax uses to index a
// record or to drive a loop is checked against the record's size or the
// standard's range before it is used; bad input fails with TROV_415.

#include "core/mp4_memory_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace trov {
namespace hvc {

// ---------------------------------------------------------------------------
// NAL units
// ---------------------------------------------------------------------------

/// NAL unit types (bits 6 to 1 of the first header byte) that the system
/// names.
constexpr uint8_t NAL_BLA_W_LP = 16;
constexpr uint8_t NAL_IDR_W_RADL = 19;
constexpr uint8_t NAL_IDR_N_LP = 20;
constexpr uint8_t NAL_CRA = 21;
constexpr uint8_t NAL_RSV_IRAP_VCL23 = 23;
constexpr uint8_t NAL_VPS = 32;
constexpr uint8_t NAL_SPS = 33;
constexpr uint8_t NAL_PPS = 34;
constexpr uint8_t NAL_AUD = 35;
constexpr uint8_t NAL_EOS = 36;
constexpr uint8_t NAL_EOB = 37;
constexpr uint8_t NAL_FD = 38;
constexpr uint8_t NAL_PREFIX_SEI = 39;
constexpr uint8_t NAL_SUFFIX_SEI = 40;

/// The size of the HEVC NAL unit header: 2 bytes.
constexpr uint32_t nal_unit_header_bytes() { return 2; }

/// The NAL unit type of a first header byte.
constexpr uint8_t nal_unit_type(uint8_t header) { return (header >> 1) & 0x3f; }

/// True for the VCL (slice segment) types 0 to 31.
constexpr bool is_vcl(uint8_t type) { return type < NAL_VPS; }

/// True for the random-access (IRAP) types 16 to 23.
constexpr bool is_irap(uint8_t type)
{
  return type >= NAL_BLA_W_LP && type <= NAL_RSV_IRAP_VCL23;
}

/// A view of one NAL unit: its first (header) byte and its size in bytes.
struct nal_t
{
  /// A unit of fewer than 2 bytes fails with TROV_415
  /// ("size >= nal_unit_header_bytes()").
  nal_t(uint8_t const* data, std::size_t size);

  /// The NAL unit type.
  uint8_t type() const { return nal_unit_type(data_[0]); }

  /// nuh_temporal_id_plus1: the low 3 bits of the second header byte.
  uint8_t temporal_id_plus1() const { return data_[1] & 7; }

  /// A reader over the RBSP: the bytes after the 2-byte header up to the
  /// last non-zero byte, emulation-prevention bytes skipped.
  rbsp_bitstream_t rbsp_reader() const;

  uint8_t const* data_;
  std::size_t size_;
};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

/// The most sub-layers a bitstream has (sps/vps_max_sub_layers_minus1 is a
/// 3-bit field).
constexpr uint32_t max_sub_layers = 8;

/// The short-term reference picture sets an SPS may hold (0..64), plus one
/// slot for a set coded in a slice header.
constexpr uint32_t max_short_term_ref_pic_sets = 64;

/// The long-term reference pictures of an SPS table or a slice header.
constexpr uint32_t max_long_term_ref_pics = 32;

/// The entries of one short-term reference picture set.
constexpr uint32_t max_delta_pocs = 32;

/// profile_tier_level() with profilePresentFlag 1 (H.265 7.3.3).
struct profile_tier_level_t
{
  uint8_t general_profile_space_ = 0;
  bool general_tier_flag_ = false;
  uint8_t general_profile_idc_ = 0;
  /// general_profile_compatibility_flag[0] in the top bit.
  uint32_t general_profile_compatibility_flags_ = 0;
  bool general_progressive_source_flag_ = false;
  bool general_interlaced_source_flag_ = false;
  bool general_non_packed_constraint_flag_ = false;
  bool general_frame_only_constraint_flag_ = false;
  uint8_t general_level_idc_ = 0;
  bool sub_layer_profile_present_flag_[7] = {};
  bool sub_layer_level_present_flag_[7] = {};
};

/// A video parameter set (H.265 7.3.2.1).
struct video_parameter_set_t
{
  uint8_t vps_video_parameter_set_id_ = 0;
  uint8_t vps_reserved_three_2bits_ = 0;
  uint8_t vps_max_layers_minus1_ = 0;
  uint8_t vps_max_sub_layers_minus1_ = 0;
  bool vps_temporal_id_nesting_flag_ = false;
  uint16_t vps_reserved_0xffff_16bits_ = 0;
  profile_tier_level_t profile_tier_level_;
  bool vps_sub_layer_ordering_info_present_flag_ = false;
  uint8_t vps_max_dec_pic_buffering_minus1_[max_sub_layers] = {};
  uint8_t vps_max_num_reorder_pics_[max_sub_layers] = {};
  uint8_t vps_max_latency_increase_plus1_[max_sub_layers] = {};
  uint8_t vps_max_layer_id_ = 0;
  uint32_t vps_num_layer_sets_minus1_ = 0;
  bool vps_timing_info_present_flag_ = false;
  uint32_t vps_num_units_in_tick_ = 0;
  uint32_t vps_time_scale_ = 0;
};

/// VUI parameters (H.265 E.2.1); absent fields keep these defaults.
struct vui_parameters_t
{
  bool aspect_ratio_info_present_flag_ = false;
  uint8_t aspect_ratio_idc_ = 0;
  uint16_t sar_width_ = 0;
  uint16_t sar_height_ = 0;
  bool overscan_info_present_flag_ = false;
  bool overscan_appropriate_flag_ = false;
  bool video_signal_type_present_flag_ = false;
  uint8_t video_format_ = 5;
  bool video_full_range_flag_ = false;
  bool colour_description_present_flag_ = false;
  uint32_t colour_primaries_ = 2;
  uint32_t transfer_characteristics_ = 2;
  uint32_t matrix_coeffs_ = 2;
  bool chroma_loc_info_present_flag_ = false;
  uint32_t chroma_sample_loc_type_top_field_ = 0;
  uint32_t chroma_sample_loc_type_bottom_field_ = 0;
  bool neutral_chroma_indication_flag_ = false;
  bool field_seq_flag_ = false;
  bool frame_field_info_present_flag_ = false;
  bool default_display_window_flag_ = false;
  uint32_t def_disp_win_left_offset_ = 0;
  uint32_t def_disp_win_right_offset_ = 0;
  uint32_t def_disp_win_top_offset_ = 0;
  uint32_t def_disp_win_bottom_offset_ = 0;
  bool vui_timing_info_present_flag_ = false;
  uint32_t vui_num_units_in_tick_ = 0;
  uint32_t vui_time_scale_ = 0;
  bool vui_poc_proportional_to_timing_flag_ = false;
  uint32_t vui_num_ticks_poc_diff_one_minus1_ = 0;
  bool vui_hrd_parameters_present_flag_ = false;
  bool bitstream_restriction_flag_ = false;
  bool tiles_fixed_structure_flag_ = false;
  bool motion_vectors_over_pic_boundaries_flag_ = false;
  bool restricted_ref_pic_lists_flag_ = false;
  uint32_t min_spatial_segmentation_idc_ = 0;
  uint32_t max_bytes_per_pic_denom_ = 0;
  uint32_t max_bits_per_min_cu_denom_ = 0;
  uint32_t log2_max_mv_length_horizontal_ = 0;
  uint32_t log2_max_mv_length_vertical_ = 0;
};

/// One short-term reference picture set (H.265 7.3.7): the first
/// num_delta_pocs_ entries of delta_poc_ and used_by_curr_pic_ are valid.
struct st_ref_pic_set_t
{
  uint32_t num_negative_pics_ = 0;
  uint32_t num_delta_pocs_ = 0;
  int32_t delta_poc_[max_delta_pocs] = {};
  bool used_by_curr_pic_[max_delta_pocs] = {};
};

/// The short-term sets of an SPS (entries 0 to 63) and the slot (entry
/// num_short_term_ref_pic_sets_) for a set coded in a slice header.
using st_ref_pic_sets_t =
  std::array<st_ref_pic_set_t, max_short_term_ref_pic_sets + 1>;

/// A sequence parameter set (H.265 7.3.2.2). A new record is all zero
/// except the VUI defaults.
struct seq_parameter_set_t
{
  uint8_t sps_video_parameter_set_id_ = 0;
  uint8_t sps_max_sub_layers_minus1_ = 0;
  bool sps_temporal_id_nesting_flag_ = false;
  profile_tier_level_t profile_tier_level_;
  uint8_t sps_seq_parameter_set_id_ = 0;
  /// Below 4.
  uint8_t chroma_format_idc_ = 0;
  bool separate_colour_plane_flag_ = false;
  uint32_t pic_width_in_luma_samples_ = 0;
  uint32_t pic_height_in_luma_samples_ = 0;
  bool conformance_window_flag_ = false;
  uint32_t conf_win_left_offset_ = 0;
  uint32_t conf_win_right_offset_ = 0;
  uint32_t conf_win_top_offset_ = 0;
  uint32_t conf_win_bottom_offset_ = 0;
  uint32_t bit_depth_luma_minus8_ = 0;
  uint32_t bit_depth_chroma_minus8_ = 0;
  /// At most 12.
  uint32_t log2_max_pic_order_cnt_lsb_minus4_ = 0;
  bool sps_sub_layer_ordering_info_present_flag_ = false;
  uint8_t sps_max_dec_pic_buffering_minus1_[max_sub_layers] = {};
  uint8_t sps_max_num_reorder_pics_[max_sub_layers] = {};
  uint8_t sps_max_latency_increase_plus1_[max_sub_layers] = {};
  uint32_t log2_min_luma_coding_block_size_minus3_ = 0;
  uint32_t log2_diff_max_min_luma_coding_block_size_ = 0;
  uint32_t log2_min_luma_transform_block_size_minus2_ = 0;
  uint32_t log2_diff_max_min_luma_transform_block_size_ = 0;
  uint32_t max_transform_hierarchy_depth_inter_ = 0;
  uint32_t max_transform_hierarchy_depth_intra_ = 0;
  bool scaling_list_enabled_flag_ = false;
  bool sps_scaling_list_data_present_flag_ = false;
  bool amp_enabled_flag_ = false;
  bool sample_adaptive_offset_enabled_flag_ = false;
  bool pcm_enabled_flag_ = false;
  uint32_t pcm_sample_bit_depth_luma_minus1_ = 0;
  uint32_t pcm_sample_bit_depth_chroma_minus1_ = 0;
  uint32_t log2_min_pcm_luma_coding_block_size_minus3_ = 0;
  uint32_t log2_diff_max_min_pcm_luma_coding_block_size_ = 0;
  bool pcm_loop_filter_disabled_flag_ = false;
  /// At most 64.
  uint32_t num_short_term_ref_pic_sets_ = 0;
  st_ref_pic_sets_t st_ref_pic_sets_ = {};
  bool long_term_ref_pics_present_flag_ = false;
  /// At most 32.
  uint32_t num_long_term_ref_pics_sps_ = 0;
  uint32_t lt_ref_pic_poc_lsb_sps_[max_long_term_ref_pics] = {};
  bool used_by_curr_pic_lt_sps_flag_[max_long_term_ref_pics] = {};
  bool sps_temporal_mvp_enabled_flag_ = false;
  bool strong_intra_smoothing_enabled_flag_ = false;
  bool vui_parameters_present_flag_ = false;
  vui_parameters_t vui_parameters_;
  bool sps_extension_present_flag_ = false;
};

/// A picture parameter set (H.265 7.3.2.3).
struct pic_parameter_set_t
{
  uint8_t pps_pic_parameter_set_id_ = 0;
  uint8_t pps_seq_parameter_set_id_ = 0;
  bool dependent_slice_segments_enabled_flag_ = false;
  bool output_flag_present_flag_ = false;
  uint8_t num_extra_slice_header_bits_ = 0;
  bool sign_data_hiding_enabled_flag_ = false;
  bool cabac_init_present_flag_ = false;
  /// At most 14 each.
  uint32_t num_ref_idx_l0_default_active_minus1_ = 0;
  uint32_t num_ref_idx_l1_default_active_minus1_ = 0;
  int32_t init_qp_minus26_ = 0;
  bool constrained_intra_pred_flag_ = false;
  bool transform_skip_enabled_flag_ = false;
  bool cu_qp_delta_enabled_flag_ = false;
  uint32_t diff_cu_qp_delta_depth_ = 0;
  int32_t pps_cb_qp_offset_ = 0;
  int32_t pps_cr_qp_offset_ = 0;
  bool pps_slice_chroma_qp_offsets_present_flag_ = false;
  bool weighted_pred_flag_ = false;
  bool weighted_bipred_flag_ = false;
  bool transquant_bypass_enabled_flag_ = false;
  bool tiles_enabled_flag_ = false;
  bool entropy_coding_sync_enabled_flag_ = false;
  bool pps_loop_filter_across_slices_enabled_flag_ = false;
  bool deblocking_filter_control_present_flag_ = false;
  bool deblocking_filter_override_enabled_flag_ = false;
  bool pps_deblocking_filter_disabled_flag_ = false;
  bool lists_modification_present_flag_ = false;
  uint32_t log2_parallel_merge_level_minus2_ = 0;
  bool slice_segment_header_extension_present_flag_ = false;
  bool pps_extension_present_flag_ = false;
};

/// ChromaArrayType: 0 with a separate colour plane, else chroma_format_idc.
inline uint32_t chroma_array_type(seq_parameter_set_t const& sps)
{
  return sps.separate_colour_plane_flag_ ? 0 : sps.chroma_format_idc_;
}

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------

/// profile_tier_level(1, maxNumSubLayersMinus1); a value above 6 fails with
/// TROV_415 ("maxNumSubLayersMinus1 <= 6").
profile_tier_level_t read_profile_tier_level(rbsp_bitstream_t& is,
                                             uint32_t maxNumSubLayersMinus1);

/// A VPS RBSP (the reader just after the NAL header) up to and including its
/// trailing bits. Bad input fails with TROV_415.
video_parameter_set_t read_video_parameter_set(rbsp_bitstream_t& is);

/// An SPS RBSP up to and including its trailing bits. Bad input fails with
/// TROV_415.
seq_parameter_set_t read_seq_parameter_set(rbsp_bitstream_t& is);

/// A PPS RBSP up to and including its trailing bits. Bad input fails with
/// TROV_415.
pic_parameter_set_t read_pic_parameter_set(rbsp_bitstream_t& is);

/// The VUI of `sps` (read so far: its sps_max_sub_layers_minus1_ sizes the
/// HRD parameters) into sps.vui_parameters_.
void read_vui_parameters(rbsp_bitstream_t& is, seq_parameter_set_t& sps);

/// st_ref_pic_set(idx) into sets[idx]. `num` is num_short_term_ref_pic_sets
/// (at most 64, and idx <= num: idx == num is a set coded in a slice
/// header, which may be predicted from any SPS set). Fails with TROV_415 on
/// more than 16 negative or positive pictures, a delta_idx beyond the sets
/// read, a coded POC difference above 32768 and a predicted set of more
/// than 32 pictures.
void st_ref_pic_set(st_ref_pic_sets_t& sets, uint32_t idx, uint32_t num,
                    rbsp_bitstream_t& is);

} // namespace hvc
} // namespace trov

#endif
