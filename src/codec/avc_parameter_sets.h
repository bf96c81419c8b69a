#ifndef QUILLON_CODEC_AVC_PARAMETER_SETS_H
#define QUILLON_CODEC_AVC_PARAMETER_SETS_H

// The H.264/AVC bitstream layer: NAL unit types and headers, the sequence
// and picture parameter set records with their VUI, HRD and scaling-matrix
// parts, their readers and writers, emulation prevention in both directions,
// the RBSP trailing-bits check and the cursor over the length-prefixed NAL
// units of an MP4 sample.
//
// Parameter sets are held only as parsed records; whenever their bytes are
// needed they are written again from the record, so every field that a
// reader stores is written back by the matching writer.

#include "core/mp4_memory_reader.h"
#include "core/mp4_memory_writer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trov {

// ---------------------------------------------------------------------------
// Length-prefixed NAL units (shared by AVC and HEVC)
// ---------------------------------------------------------------------------

/// A cursor over the NAL units of one length-prefixed sample (MP4 sample
/// data): the sample's byte range, the size of each length prefix in bytes
/// (the configuration record's NAL unit length) and the position of the next
/// length prefix.
struct nal_iterator_t
{
  /// A cursor at the start of [first, last) with prefixes of
  /// `nal_unit_length` bytes (0, 1, 2, 3, 4 or 8).
  nal_iterator_t(uint8_t const* first, uint8_t const* last,
                 uint32_t nal_unit_length);

  /// The size of the next NAL unit, read from its length prefix without
  /// moving the cursor. Fails with TROV_MISSING_NAL_SIZE when fewer than
  /// prefix-size bytes are left, TROV_INVALID_NAL_SIZE for a size of 0 and
  /// TROV_MISSING_NAL_DATA when the unit runs past the end. A prefix size
  /// other than 0, 1, 2, 3, 4 or 8 fails with std::runtime_error "read_n".
  uint32_t read_nal_size() const;

  /// True when no bytes are left.
  bool at_end() const { return pos_ == last_; }

  /// The first byte of the next NAL unit (just after its length prefix).
  uint8_t const* nal_data() const { return pos_ + nal_unit_length_; }

  /// Moves past the next NAL unit of `nal_size` bytes (as returned by
  /// read_nal_size) and its prefix.
  void advance(uint32_t nal_size) { pos_ += nal_unit_length_ + nal_size; }

  uint8_t const* first_;
  uint8_t const* last_;
  uint32_t nal_unit_length_;
  uint8_t const* pos_;
};

/// Emulation prevention removed from [first, last) into `out` (which holds at
/// least last - first bytes): a 0x03 that follows exactly two zero bytes is
/// dropped. `zero_count` carries the count of zero bytes just seen in and
/// out, so that a unit can be unescaped in pieces. Returns the new end of
/// `out`. `out` must not overlap [first, last): runs are copied in whole
/// blocks.
uint8_t* remove_emulation_prevention(uint8_t* out, uint8_t const* first,
                                     uint8_t const* last,
                                     uint32_t& zero_count);

/// The position just after the last non-zero byte of [first, last); `first`
/// when all bytes are zero.
uint8_t const* strip_trailing_zeros(uint8_t const* first, uint8_t const* last);

/// The end of an RBSP: the stop bit 1, zero bits up to the byte boundary and
/// then the end of the data. Anything else fails with TROV_415.
void read_rbsp_trailing_bits(rbsp_bitstream_t& is);

namespace avc {

// ---------------------------------------------------------------------------
// NAL units
// ---------------------------------------------------------------------------

/// NAL unit types that the system names (low 5 bits of the first byte).
constexpr uint8_t NAL_SLICE = 1;
constexpr uint8_t NAL_IDR = 5;
constexpr uint8_t NAL_SEI = 6;
constexpr uint8_t NAL_SPS = 7;
constexpr uint8_t NAL_PPS = 8;
constexpr uint8_t NAL_AUD = 9;
constexpr uint8_t NAL_FILLER = 12;

/// The NAL unit type of a header byte.
constexpr uint8_t nal_unit_type(uint8_t header) { return header & 0x1f; }

/// The nal_ref_idc of a header byte (bits 5-6).
constexpr uint8_t nal_ref_idc(uint8_t header) { return (header >> 5) & 3; }

/// The length of the NAL unit header of [first, first + size): 1 byte,
/// except type 14 and 20 (4 bytes) and type 21 (3 bytes when the top bit of
/// the second byte is set, else 4). Never more than `size`.
uint32_t nal_header_size(uint8_t const* first, std::size_t size);

/// A view of one NAL unit: its first (header) byte and its size in bytes.
struct nal_t
{
  nal_t(uint8_t const* data, uint32_t size) : data_(data), size_(size) {}

  uint8_t type() const { return size_ ? nal_unit_type(data_[0]) : 0; }
  uint8_t ref_idc() const { return size_ ? nal_ref_idc(data_[0]) : 0; }

  /// nal_header_size() of the unit.
  uint32_t header_size() const { return nal_header_size(data_, size_); }

  /// A reader over the RBSP: the bytes after the header up to the last
  /// non-zero byte (never before the end of the header).
  rbsp_bitstream_t rbsp_reader() const;

  uint8_t const* data_;
  uint32_t size_;
};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

/// The most coded picture buffer entries of one HRD (cpb_cnt_minus1
/// lies in 0..31).
constexpr uint32_t max_cpb_count = 32;

/// HRD parameters (H.264 E.1.2).
struct hrd_parameters_t
{
  uint8_t cpb_cnt_minus1_ = 0;
  uint8_t bit_rate_scale_ = 0;
  uint8_t cpb_size_scale_ = 0;
  uint32_t bit_rate_value_minus1_[max_cpb_count] = {};
  uint32_t cpb_size_value_minus1_[max_cpb_count] = {};
  bool cbr_flag_[max_cpb_count] = {};
  uint8_t initial_cpb_removal_delay_length_minus1_ = 0;
  uint8_t cpb_removal_delay_length_minus1_ = 0;
  uint8_t dpb_output_delay_length_minus1_ = 0;
  uint8_t time_offset_length_ = 0;
};

/// VUI parameters (H.264 E.1.1); absent fields keep these defaults.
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
  uint32_t matrix_coefficients_ = 2;
  bool chroma_loc_info_present_flag_ = false;
  uint32_t chroma_sample_loc_type_top_field_ = 0;
  uint32_t chroma_sample_loc_type_bottom_field_ = 0;
  bool timing_info_present_flag_ = false;
  uint32_t num_units_in_tick_ = 0;
  uint32_t time_scale_ = 0;
  bool fixed_frame_rate_flag_ = false;
  bool nal_hrd_parameters_present_flag_ = false;
  hrd_parameters_t nal_hrd_parameters_;
  bool vcl_hrd_parameters_present_flag_ = false;
  hrd_parameters_t vcl_hrd_parameters_;
  bool low_delay_hrd_flag_ = false;
  bool pic_struct_present_flag_ = false;
  bool bitstream_restriction_flag_ = false;
  bool motion_vectors_over_pic_boundaries_flag_ = true;
  uint32_t max_bytes_per_pic_denom_ = 2;
  uint32_t max_bits_per_mb_denom_ = 1;
  uint32_t log2_max_mv_length_horizontal_ = 16;
  uint32_t log2_max_mv_length_vertical_ = 16;
  uint32_t max_num_reorder_frames_ = 0;
  uint32_t max_dec_frame_buffering_ = 0;
};

/// Scaling lists of an SPS or a PPS. Lists 0-5 are the 4x4 lists, lists 6
/// and up the 8x8 lists (two for 4:2:0 and 4:2:2, six for 4:4:4). A list
/// whose present flag is clear stays zero: the standard's fall-back rules
/// are not applied.
struct scaling_matrix_t
{
  bool scaling_list_present_flag_[12] = {};
  uint8_t scaling_list_4x4_[6][16] = {};
  bool use_default_scaling_matrix_4x4_flag_[6] = {};
  uint8_t scaling_list_8x8_[6][64] = {};
  bool use_default_scaling_matrix_8x8_flag_[6] = {};
};

/// A sequence parameter set (H.264 7.3.2.1.1). The defaults are those of a
/// record before parsing.
struct sps_t
{
  uint8_t profile_idc_ = 0;
  /// The whole byte after profile_idc: constraint_set0..5 flags and the two
  /// reserved bits.
  uint8_t constraint_flags_ = 0;
  uint8_t level_idc_ = 0;
  uint8_t seq_parameter_set_id_ = 0;
  uint8_t chroma_format_idc_ = 1;
  bool separate_colour_plane_flag_ = false;
  uint32_t bit_depth_luma_minus8_ = 0;
  uint32_t bit_depth_chroma_minus8_ = 0;
  bool qpprime_y_zero_transform_bypass_flag_ = false;
  bool seq_scaling_matrix_present_flag_ = false;
  scaling_matrix_t scaling_matrix_;
  uint8_t log2_max_frame_num_minus4_ = 0;
  uint8_t pic_order_cnt_type_ = 0;
  uint8_t log2_max_pic_order_cnt_lsb_minus4_ = 0;
  bool delta_pic_order_always_zero_flag_ = false;
  int32_t offset_for_non_ref_pic_ = 0;
  int32_t offset_for_top_to_bottom_field_ = 0;
  uint8_t num_ref_frames_in_pic_order_cnt_cycle_ = 0;
  int32_t offset_for_ref_frame_[256] = {};
  /// max_num_ref_frames of the standard.
  uint32_t num_ref_frames_ = 0;
  bool gaps_in_frame_num_value_allowed_flag_ = false;
  uint32_t pic_width_in_mbs_minus1_ = 0;
  uint32_t pic_height_in_map_units_minus1_ = 0;
  /// The bit as 0 or 1.
  uint32_t frame_mbs_only_flag_ = 0;
  bool mb_adaptive_frame_field_flag_ = false;
  bool direct_8x8_inference_flag_ = false;
  bool frame_cropping_flag_ = false;
  uint32_t frame_crop_left_offset_ = 0;
  uint32_t frame_crop_right_offset_ = 0;
  uint32_t frame_crop_top_offset_ = 0;
  uint32_t frame_crop_bottom_offset_ = 0;
  bool vui_parameters_present_flag_ = false;
  vui_parameters_t vui_parameters_;
};

/// A picture parameter set (H.264 7.3.2.2). All fields are zero before
/// parsing.
struct pps_t
{
  uint8_t pic_parameter_set_id_ = 0;
  /// The SPS this PPS refers to.
  uint8_t seq_parameter_set_id_ = 0;
  bool entropy_coding_mode_flag_ = false;
  bool bottom_field_pic_order_in_frame_present_flag_ = false;
  /// At most 7.
  uint32_t num_slice_groups_minus1_ = 0;
  uint8_t slice_group_map_type_ = 0;
  /// Map type 0, one per slice group.
  uint32_t run_length_minus1_[8] = {};
  /// Map type 2, one per slice group but the last.
  uint32_t top_left_[8] = {};
  uint32_t bottom_right_[8] = {};
  /// Map types 3-5.
  bool slice_group_change_direction_flag_ = false;
  uint32_t slice_group_change_rate_minus1_ = 0;
  /// Map type 6: one slice_group_id per map unit
  /// (pic_size_in_map_units_minus1 + 1 entries).
  uint32_t pic_size_in_map_units_minus1_ = 0;
  std::vector<uint32_t> slice_group_id_;
  uint32_t num_ref_idx_l0_default_active_minus1_ = 0;
  uint32_t num_ref_idx_l1_default_active_minus1_ = 0;
  bool weighted_pred_flag_ = false;
  uint8_t weighted_bipred_idc_ = 0;
  int32_t pic_init_qp_minus26_ = 0;
  int32_t pic_init_qs_minus26_ = 0;
  int32_t chroma_qp_index_offset_ = 0;
  bool deblocking_filter_control_present_flag_ = false;
  bool constrained_intra_pred_flag_ = false;
  bool redundant_pic_cnt_present_flag_ = false;
  /// Whether the RBSP carried the optional tail (more_rbsp_data after
  /// redundant_pic_cnt_present_flag); the three fields below belong to it.
  bool extension_present_ = false;
  bool transform_8x8_mode_flag_ = false;
  bool pic_scaling_matrix_present_flag_ = false;
  scaling_matrix_t scaling_matrix_;
  int32_t second_chroma_qp_index_offset_ = 0;
};

/// True for the profiles whose SPS carries chroma format, bit depths and
/// scaling lists (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134,
/// 135).
bool has_chroma_fields(uint8_t profile_idc);

/// ChromaArrayType: 0 with separate_colour_plane_flag, else
/// chroma_format_idc.
inline uint32_t chroma_array_type(sps_t const& sps)
{
  return sps.separate_colour_plane_flag_ ? 0 : sps.chroma_format_idc_;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

/// Parses an SPS RBSP (the reader positioned after the NAL header) up to
/// and including its trailing bits. Fails with TROV_415.
sps_t read_sps(rbsp_bitstream_t& is);

/// Parses a PPS RBSP against the SPS list (its SPS decides the number of
/// scaling lists). A PPS whose SPS is not in the list fails with TROV_415
/// "Missing SPS id=<id>".
pps_t read_pps(rbsp_bitstream_t& is, std::vector<sps_t> const& sps);

/// The VUI part of an SPS (H.264 E.1.1).
void read_vui_parameters(rbsp_bitstream_t& is, vui_parameters_t& vui);

/// HRD parameters (H.264 E.1.2); cpb_cnt_minus1 above 31 fails with
/// TROV_415.
void read_hrd_parameters(rbsp_bitstream_t& is, hrd_parameters_t& hrd);

/// `count` scaling lists, each with its present flag: lists 0-5 of 16
/// entries, lists 6 and up of 64 entries.
scaling_matrix_t read_scaling_matrix(rbsp_bitstream_t& is, uint32_t count);

/// One scaling list of `size` entries (16 or 64) into `list`; returns the
/// list's use-default flag.
bool scaling_list(rbsp_bitstream_t& is, uint8_t* list, uint32_t size);

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

/// The complete SPS NAL unit: header byte 0x67 and the RBSP, with emulation
/// prevention over the whole unit. An SPS whose RBSP exceeds 255 bytes fails
/// with TROV_415 "Error writing to bitstream".
std::vector<uint8_t> write_sps(sps_t const& sps);

/// The complete PPS NAL unit: header byte 0x68 and the RBSP (at most 127
/// bytes), escaped likewise. `sps` is the SPS the PPS refers to.
std::vector<uint8_t> write_pps(pps_t const& pps, sps_t const& sps);

/// The fields of an SPS, then the trailing bits. Returns 0.
int write_sps_rbsp(bit_writer_t& os, sps_t const& sps);

/// The fields of a PPS, then the trailing bits. Returns 0.
int write_pps_rbsp(bit_writer_t& os, pps_t const& pps, sps_t const& sps);

/// The VUI part of an SPS. Returns 0.
int write_vui_parameters(bit_writer_t& os, vui_parameters_t const& vui);

/// HRD parameters. Returns 0.
int write_hrd_parameters(bit_writer_t& os, hrd_parameters_t const& hrd);

/// `count` scaling lists with their present flags. Returns 0.
int write_scaling_matrix(bit_writer_t& os, scaling_matrix_t const& matrix,
                         uint32_t count);

// ---------------------------------------------------------------------------
// Emulation prevention
// ---------------------------------------------------------------------------

/// [first, last) with emulation prevention applied: a 0x03 goes before any
/// byte 0..3 that follows two zero bytes.
std::vector<uint8_t> escape_rbsp(uint8_t const* first, uint8_t const* last);

/// The same into `out` (room for (last - first) * 3 / 2 + 1 bytes), with
/// the count of trailing zero bytes carried in and out in `zero_count`, so
/// that a unit can be escaped in pieces. Returns the new end of `out`.
uint8_t* copy_with_emulation_prevention(uint8_t* out, uint8_t const* first,
                                        uint8_t const* last,
                                        uint32_t& zero_count);

} // namespace avc
} // namespace trov

#endif
