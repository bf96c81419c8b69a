#ifndef QUILLON_CODEC_AVC_SLICE_H
#define QUILLON_CODEC_AVC_SLICE_H

// AVC slice headers: where the slice data of each NAL unit begins (for
// sub-sample encryption, which leaves every NAL header and slice header in
// the clear), and the conversion of an encoder's Annex B access units into
// length-prefixed NAL units that refer to a given PPS.

#include "codec/avc_parameter_sets.h"
#include "codec/avc_util.h"
#include "codec/sample_records.h"

#include <cstdint>
#include <vector>

namespace trov {

class bucket_writer;

namespace avc {

/// The most references a prediction weight table holds per list.
constexpr uint32_t max_ref_idx_active = 32;

/// The values of one slice header (H.264 7.3.3). Reference-list
/// modifications and memory-management operations are read and dropped.
struct slice_header_t
{
  uint32_t first_mb_in_slice_ = 0;
  uint32_t slice_type_ = 0;
  uint32_t pic_parameter_set_id_ = 0;
  uint8_t colour_plane_id_ = 0;
  uint32_t frame_num_ = 0;
  bool field_pic_flag_ = false;
  bool bottom_field_flag_ = false;
  uint32_t idr_pic_id_ = 0;
  uint32_t pic_order_cnt_lsb_ = 0;
  int32_t delta_pic_order_cnt_bottom_ = 0;
  int32_t delta_pic_order_cnt_[2] = {};
  uint32_t redundant_pic_cnt_ = 0;
  bool direct_spatial_mv_pred_flag_ = false;
  bool num_ref_idx_active_override_flag_ = false;
  /// The override values, else the PPS defaults (at most 31 each).
  uint32_t num_ref_idx_l0_active_minus1_ = 0;
  uint32_t num_ref_idx_l1_active_minus1_ = 0;

  // pred_weight_table()
  uint32_t luma_log2_weight_denom_ = 0;
  uint32_t chroma_log2_weight_denom_ = 0;
  bool luma_weight_l0_flag_[max_ref_idx_active] = {};
  int8_t luma_weight_l0_[max_ref_idx_active] = {};
  int8_t luma_offset_l0_[max_ref_idx_active] = {};
  bool chroma_weight_l0_flag_[max_ref_idx_active] = {};
  int8_t chroma_weight_l0_[max_ref_idx_active][2] = {};
  int8_t chroma_offset_l0_[max_ref_idx_active][2] = {};
  bool luma_weight_l1_flag_[max_ref_idx_active] = {};
  int8_t luma_weight_l1_[max_ref_idx_active] = {};
  int8_t luma_offset_l1_[max_ref_idx_active] = {};
  bool chroma_weight_l1_flag_[max_ref_idx_active] = {};
  int8_t chroma_weight_l1_[max_ref_idx_active][2] = {};
  int8_t chroma_offset_l1_[max_ref_idx_active][2] = {};

  // dec_ref_pic_marking() of an IDR picture
  bool no_output_of_prior_pics_flag_ = false;
  bool long_term_reference_flag_ = false;

  uint32_t cabac_init_idc_ = 0;
  int32_t slice_qp_delta_ = 0;
  bool sp_for_switch_flag_ = false;
  int32_t slice_qs_delta_ = 0;
  uint32_t disable_deblocking_filter_idc_ = 0;
  int32_t slice_alpha_c0_offset_div2_ = 0;
  int32_t slice_beta_offset_div2_ = 0;
  uint32_t slice_group_change_cycle_ = 0;
};

/// The slice type groups of H.264 Table 7-6 (slice_type 0 to 9).
bool is_p_slice(uint32_t slice_type);
bool is_b_slice(uint32_t slice_type);
bool is_i_slice(uint32_t slice_type);
bool is_sp_slice(uint32_t slice_type);
bool is_si_slice(uint32_t slice_type);

/// The sub-sample record of one NAL unit of a sample (`nal` without its
/// length prefix): size with the prefix, bit 31 of the codec-specific
/// parameters for a reference unit and bit 29 for a VCL unit (types 1-5),
/// and for slices (types 1 and 5) the bit position of the slice data from
/// the header byte, emulation-prevention bytes counted. An SPS or PPS unit
/// is parsed and stored into `record`, so that later slices see it. Fails
/// with TROV_415 on a damaged slice header or a missing parameter set.
subs_t::subsample_t get_slice_header_size(avcC_t& record, nal_t const& nal);

/// Parses the slice header of a unit of type 1 or 5 (the reader positioned
/// after the NAL header) against the parameter sets.
void read_slice_header(slice_header_t& header, rbsp_bitstream_t& is,
                       std::vector<sps_t> const& sps,
                       std::vector<pps_t> const& pps, uint32_t nal_ref_idc,
                       uint32_t nal_unit_type);

/// The prediction weight table part of a slice header.
void read_pred_weight_table(slice_header_t& header, rbsp_bitstream_t& is,
                            sps_t const& sps, pps_t const& pps);

/// Appends the Annex B access unit [first, last) as 4-byte length-prefixed
/// NAL units: SPS, PPS and access-unit delimiters are dropped, every slice
/// is made to refer to PPS `pps_id`, other units are copied.
void annexb_to_length_prefixed(uint8_t const* first, uint8_t const* last,
                               uint32_t pps_id, bucket_writer& writer);

/// Appends the slice payload [first, last) (after the header byte) with its
/// pic_parameter_set_id replaced by `pps_id`, emulation prevention applied
/// again.
void rewrite_slice_pps_id(uint8_t const* first, uint8_t const* last,
                          uint32_t pps_id, bucket_writer& writer);

} // namespace avc
} // namespace trov

#endif
