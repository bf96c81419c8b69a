#ifndef QUILLON_CODEC_HVC_SLICE_H
#define QUILLON_CODEC_HVC_SLICE_H

// HEVC slice segment headers parsed against the parameter sets in force,
// for the sub-sample maps of common encryption: each NAL unit of a sample
// is described by its size and the bit position where its slice data (the
// part that may be encrypted) begins.

#include "codec/hvc_parameter_sets.h"
#include "codec/hvc_util.h"
#include "codec/sample_records.h"

#include <cstdint>
#include <vector>

namespace trov {
namespace hvc {

/// The reference indices a slice may use per list (num_ref_idx_lX_active
/// lies in 1..15).
constexpr uint32_t max_num_ref_idx = 15;

/// pred_weight_table() of a slice header (H.265 7.3.6.3); entry [X][i] is
/// reference i of list X.
struct pred_weight_table_t
{
  uint32_t luma_log2_weight_denom_ = 0;
  int32_t delta_chroma_log2_weight_denom_ = 0;
  bool luma_weight_flag_[2][max_num_ref_idx] = {};
  bool chroma_weight_flag_[2][max_num_ref_idx] = {};
  int32_t delta_luma_weight_[2][max_num_ref_idx] = {};
  int32_t luma_offset_[2][max_num_ref_idx] = {};
  int32_t delta_chroma_weight_[2][max_num_ref_idx][2] = {};
  int32_t delta_chroma_offset_[2][max_num_ref_idx][2] = {};
};

/// The parameter sets in force for a track's slices, starting from its
/// hvcC record and kept up to date with the sets met in the samples, and
/// the state of the last slice segment header read (which a dependent slice
/// segment continues).
struct parameter_sets_t : hvcC_t
{
  /// Ordered by sps_seq_parameter_set_id_, one per id.
  std::vector<seq_parameter_set_t> sps_;
  /// Ordered by pps_pic_parameter_set_id_, one per id.
  std::vector<pic_parameter_set_t> pps_;

  uint32_t nal_unit_type_ = 0;
  /// 0 B, 1 P, 2 I.
  uint32_t slice_type_ = 0;
  uint32_t short_term_ref_pic_set_idx_ = 0;
  /// At most 32.
  uint32_t num_long_term_ = 0;
  uint32_t poc_lsb_lt_[max_long_term_ref_pics] = {};
  bool used_by_curr_pic_lt_[max_long_term_ref_pics] = {};
  uint32_t num_ref_idx_l0_active_minus1_ = 0;
  uint32_t num_ref_idx_l1_active_minus1_ = 0;
  pred_weight_table_t pred_weight_table_;
};

/// Slice types.
constexpr uint32_t SLICE_B = 0;
constexpr uint32_t SLICE_P = 1;
constexpr uint32_t SLICE_I = 2;

/// Stores an SPS, replacing the one with the same id.
void store_sps(parameter_sets_t& ps, seq_parameter_set_t const& sps);

/// Stores a PPS, replacing the one with the same id.
void store_pps(parameter_sets_t& ps, pic_parameter_set_t const& pps);

/// A context from a copy of the record with its SPS (type 33) and PPS (type
/// 34) arrays parsed and stored; other arrays are not read.
parameter_sets_t parse_hvcC_parameter_sets(hvcC_t const& hvcC);

/// The sub-sample of one NAL unit of a sample ([data, data + size), without
/// its length prefix of `nal_unit_length` bytes). A slice segment gets the
/// bit position, from the unit's first byte and counting emulation-
/// prevention bytes, just after its slice segment header; an SPS or a PPS is
/// read and stored in the context. A slice whose PPS or SPS is missing fails
/// with TROV_400 "Missing PPS" / "Missing SPS"; bad input with TROV_415.
subs_t::subsample_t get_slice_header_size(parameter_sets_t& ps,
                                          uint8_t const* data, uint32_t size,
                                          uint32_t nal_unit_length);

/// Reads a slice segment header of the unit type ps.nal_unit_type_ up to
/// and including its byte_alignment(), and updates the slice state.
void read_slice_segment_header(parameter_sets_t& ps, rbsp_bitstream_t& is);

/// byte_alignment(): a 1 bit, then 0 bits up to the byte boundary; anything
/// else fails with TROV_415.
void byte_alignment(rbsp_bitstream_t& is);

} // namespace hvc
} // namespace trov

#endif
