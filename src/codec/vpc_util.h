#ifndef QUILLON_CODEC_VPC_UTIL_H
#define QUILLON_CODEC_VPC_UTIL_H

// The VP codec configuration of VP8, VP9 and VP10 tracks (the vpcC box of
// the VP Codec ISO Media File Format Binding): reading both box versions,
// writing version 1, the colour information and the codec-string tail it
// gives, and the uncompressed header of VP9 frames, whose length tells the
// sample encryption how many bytes of each frame stay in the clear.

#include "codec/sample_records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trov {

class memory_writer;

namespace vpc {

/// VPCodecConfigurationRecord.
struct vpcC_t
{
  uint8_t profile_ = 0;
  /// The level times ten (31 is level 3.1).
  uint8_t level_ = 0;
  uint8_t bit_depth_ = 0;
  /// 0 and 1: 4:2:0 (vertical, co-located), 2: 4:2:2, 3: 4:4:4.
  uint8_t chroma_subsampling_ = 1;
  uint8_t video_full_range_flag_ = 0;
  /// ISO/IEC 23091-2 code points; 1 is BT.709.
  uint32_t colour_primaries_ = 1;
  uint32_t transfer_characteristics_ = 1;
  uint32_t matrix_coefficients_ = 1;
  /// Never filled by the reader (VP8 and VP9 define no such data).
  std::vector<uint8_t> codec_initialization_data_;
};

bool operator==(vpcC_t const& a, vpcC_t const& b);
bool operator!=(vpcC_t const& a, vpcC_t const& b);

/// Fills `vpcC` from a vpcC payload (the bytes after the box header,
/// starting with version and flags); version 0 (the draft layout) and
/// version 1 are read. A short or inconsistent payload fails with TROV_415.
void vpcC_read(vpcC_t& vpcC, uint8_t const* data, std::size_t size);

/// The size of the vpcC box: 20 + the initialisation data.
std::size_t vpcC_size(vpcC_t const& vpcC);

/// The complete version-1 vpcC box as bytes (codec private data of VP
/// tracks).
std::vector<uint8_t> vpcC_write(vpcC_t const& vpcC);

/// Writes the complete version-1 vpcC box through `writer`; returns the
/// number of bytes written (vpcC_size).
std::size_t vpcC_write_to_writer(vpcC_t const& vpcC, memory_writer& writer);

/// The colour information of the record: 'nclx', its primaries, transfer
/// characteristics and matrix coefficients and its full-range flag.
colr_t get_colr(vpcC_t const& vpcC);

/// The codec-string tail "PP.LL.DD" or, when any colour field is not the
/// default, "PP.LL.DD.CC.cp.tc.mc.FF"; the caller puts the four-character
/// code and a dot in front. A value of 100 or more fails the check
/// "val < 100".
std::string output_video_codec_format(vpcC_t const& vpcC);

} // namespace vpc

namespace vp9 {

/// What is kept of the uncompressed header of VP9 frames. One record is
/// carried from frame to frame of a track: inter frames may take their size
/// from a reference slot that an earlier frame filled.
struct frame_header_t
{
  /// Number of reference slots.
  static constexpr std::size_t num_ref_frames = 8;
  /// Number of references an inter frame uses.
  static constexpr std::size_t refs_per_frame = 3;

  uint8_t profile_ = 0;
  uint8_t show_existing_frame_ = 0;
  uint8_t frame_to_show_map_idx_ = 0;
  /// 0 key frame, 1 non-key frame.
  uint8_t frame_type_ = 0;
  uint8_t show_frame_ = 0;
  uint8_t error_resilient_mode_ = 0;
  uint8_t intra_only_ = 0;
  uint8_t reset_frame_context_ = 0;
  uint8_t refresh_frame_flags_ = 0;
  std::array<uint8_t, refs_per_frame> ref_frame_idx_{};
  std::array<uint8_t, refs_per_frame> ref_frame_sign_bias_{};
  uint8_t allow_high_precision_mv_ = 0;
  uint8_t refresh_frame_context_ = 0;
  uint8_t frame_parallel_decoding_mode_ = 0;
  uint8_t frame_context_idx_ = 0;
  uint8_t base_q_idx_ = 0;
  int8_t delta_q_y_dc_ = 0;
  int8_t delta_q_uv_dc_ = 0;
  int8_t delta_q_uv_ac_ = 0;
  /// Size of the compressed header that follows.
  uint16_t header_size_in_bytes_ = 0;
  /// Frame sizes are coded as 16-bit values minus one, so 65536 occurs;
  /// they are kept in 32 bits.
  uint32_t frame_width_ = 0;
  uint32_t frame_height_ = 0;
  uint16_t mi_cols_ = 0;
  uint16_t mi_rows_ = 0;
  uint16_t sb64_cols_ = 0;
  uint16_t sb64_rows_ = 0;
  /// Width and height of the frame in each reference slot.
  std::array<uint32_t, num_ref_frames> ref_frame_width_{};
  std::array<uint32_t, num_ref_frames> ref_frame_height_{};
};

/// Parses the uncompressed header of the VP9 frame [first, last) into the
/// carried `header` and returns its sub-sample entry: the frame size in
/// bytes as size_, and the header length in bits, rounded up to a byte, as
/// slice_data_offset_. Bad headers fail with TROV_415.
subs_t::subsample_t read(frame_header_t& header, uint8_t const* first,
                         uint8_t const* last);

} // namespace vp9

} // namespace trov

#endif
