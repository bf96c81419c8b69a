#ifndef QUILLON_CODEC_HVC_UTIL_H
#define QUILLON_CODEC_HVC_UTIL_H

// The HEVC decoder configuration record (the hvcC box of ISO/IEC 14496-15):
// reading it from a box payload, ordering and comparing records, the codec
// text of ISO/IEC 14496-15 Annex E, and what the system derives from the
// record's parameter sets (frame rate, sample aspect ratio, colour, scan
// type). The parameter sets stay as the bytes of their NAL units in the
// arrays and are parsed on demand.

#include "codec/hvc_parameter_sets.h"
#include "codec/sample_records.h"
#include "core/mp4_exception.h"
#include "core/mp4_types.h"
#include "core/mp4_memory_writer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trov {
namespace hvc {

/// HEVCDecoderConfigurationRecord. A new record is all zero with no arrays.
struct hvcC_t
{
  /// One array of NAL units of one type.
  struct array_t
  {
    /// Top bit of the array's first byte.
    uint32_t array_completeness_ = 0;
    /// Low 6 bits of that byte.
    uint8_t nal_unit_type_ = 0;
    uint16_t num_nalus_ = 0;
    /// The NAL units exactly as in the box: each a 16-bit big-endian length
    /// followed by that many bytes.
    std::vector<uint8_t> nal_units_;
  };

  /// Three-way comparison (-1, 0 or 1): the header fields in order (the
  /// constraint bytes as unsigned bytes), then the arrays lexicographically
  /// (completeness, type, count, then their bytes).
  int compare(hvcC_t const& other) const;

  /// The frame rate: avg_frame_rate_ / 256, else the VPS timing, else the
  /// SPS VUI timing, reduced. TROV_NOP when none of them is there; a zero
  /// term fails with TROV_415 "Invalid framerate info".
  trov_result get_framerate(frac32_t& framerate) const;

  /// Progressive when the VPS's profile-tier-level says progressive source
  /// and not interlaced source; TROV_NOP without a VPS.
  trov_result is_progressive(bool& progressive) const;

  uint8_t configuration_version_ = 0;
  uint8_t general_profile_space_ = 0;
  uint8_t general_tier_flag_ = 0;
  uint32_t general_profile_idc_ = 0;
  /// general_profile_compatibility_flag[0] in the top bit.
  uint32_t general_profile_compatibility_flags_ = 0;
  std::array<uint8_t, 6> general_constraint_indicator_flags_ = {};
  uint8_t general_level_idc_ = 0;
  uint16_t min_spatial_segmentation_idc_ = 0;
  uint8_t parallelism_type_ = 0;
  uint8_t chroma_format_idc_ = 0;
  uint8_t bit_depth_luma_minus8_ = 0;
  uint8_t bit_depth_chroma_minus8_ = 0;
  /// Frames per 256 seconds; 0 when unknown.
  uint16_t avg_frame_rate_ = 0;
  uint8_t constant_frame_rate_ = 0;
  uint8_t num_temporal_layers_ = 0;
  uint8_t temporal_id_nested_ = 0;
  /// The size of the NAL length fields of the samples, minus 1.
  uint8_t length_size_minus_one_ = 0;
  std::vector<array_t> arrays_;
};

inline bool operator==(hvcC_t const& a, hvcC_t const& b)
{
  return a.compare(b) == 0;
}
inline bool operator!=(hvcC_t const& a, hvcC_t const& b)
{
  return a.compare(b) != 0;
}
inline bool operator<(hvcC_t const& a, hvcC_t const& b)
{
  return a.compare(b) < 0;
}

/// Fills `hvcC` from an hvcC box payload (the bytes after the box header)
/// and appends its arrays. A payload shorter than 23 bytes, a version above
/// 1, a NAL unit running past the payload or bytes after the last array
/// fail with TROV_415 ("Invalid hvcC box", "Unsupported hvcC version").
void hvcC_read(hvcC_t& hvcC, uint8_t const* data, std::size_t size);

/// The codec parameters of ISO/IEC 14496-15 Annex E after the sample
/// entry's code and its dot, e.g. "1.6.L93.B0" or "B2.4.H150.90.00.00.00.00.01".
std::string output_video_codec_format(hvcC_t const& hvcC);

/// The VPS of the first array of type 32, parsed into `vps`. TROV_NOP when
/// there is none; TROV_OK otherwise. The array must hold exactly one unit.
trov_result get_vps(hvcC_t const& hvcC, video_parameter_set_t& vps);

/// The SPS of the first array of type 33, as get_vps().
trov_result get_sps(hvcC_t const& hvcC, seq_parameter_set_t& sps);

/// The sample aspect ratio of the SPS's VUI, reduced; 1:1 without an SPS,
/// without aspect-ratio information or for an unknown indicator.
frac32_t get_sar(hvcC_t const& hvcC);

/// The colour information of the SPS's VUI ('nclx'); the defaults (2, 2, 2,
/// limited range) when there is no SPS or its VUI does not code them.
colr_t get_colr(hvcC_t const& hvcC);

/// Fills the (empty) arrays from parameter-set NAL units found in samples
/// (each without length prefix): one array of one unit per unit, complete
/// only for `hvc1`. Units shorter than 2 or longer than 65535 bytes, or more
/// than 255 of them, fail with TROV_415.
void copy_sequence_headers(hvcC_t& hvcC,
                           std::vector<std::vector<uint8_t>> const& nal_units,
                           uint32_t fourcc);

/// The bytes of the HEVCDecoderConfigurationRecord of `hvcC` (reserved
/// bits set to 1), as an hvcC box carries them after its header.
std::size_t hvcC_payload_size(hvcC_t const& hvcC);

/// Writes that record; fails with "hvcC.arrays_.size() <= 255" when the
/// array count does not fit its byte.
void hvcC_payload_write(hvcC_t const& hvcC, memory_writer& writer);

} // namespace hvc
} // namespace trov

#endif
