#ifndef QUILLON_CODEC_VC1_UTIL_H
#define QUILLON_CODEC_VC1_UTIL_H

// VC-1 configuration: the dvc1 box (the VC-1 decoder-specific structure of
// SMPTE RP 2025) and the advanced-profile sequence header it carries
// (SMPTE 421M 6.1), from which the frame rate, the scan type and the sample
// aspect ratio of a track are taken.

#include "core/mp4_exception.h"
#include "core/mp4_types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trov {
namespace vc1 {

/// The profile field of a dvc1 box.
enum profile_t : uint32_t
{
  SIMPLE = 0,
  MAIN = 4,
  ADVANCED = 12
};

/// The dvc1 record.
struct dvc1_t
{
  /// A frame rate the box leaves open.
  static constexpr uint32_t framerate_unknown = 0xffffffff;

  uint32_t profile_ = ADVANCED;
  uint32_t level_ = 0;
  /// The STRUCT_C and STRUCT_A bytes of the simple and main profiles.
  std::array<uint8_t, 16> legacy_header_{};
  /// Advanced profile only, like all fields below.
  uint32_t advanced_level_ = 0;
  uint32_t cbr_ = 1;
  uint32_t no_interlace_ = 1;
  uint32_t no_multiple_seq_ = 1;
  uint32_t no_multiple_entry_ = 1;
  uint32_t no_slice_code_ = 1;
  uint32_t no_bframe_ = 0;
  uint32_t framerate_ = framerate_unknown;
  /// A binding byte, the sequence header and the entry-point header(s),
  /// with their start codes.
  std::vector<uint8_t> seqhdr_ephdr_;
};

/// The advanced-profile sequence header. Fields the header leaves out
/// stay 0.
struct sequence_layer_t
{
  uint32_t profile_ = 0;
  uint32_t level_ = 0;
  uint32_t colordiff_format_ = 0;
  uint32_t frmrtq_postproc_ = 0;
  uint32_t bitrtq_postproc_ = 0;
  uint32_t postprocflag_ = 0;
  uint32_t max_coded_width_ = 0;
  uint32_t max_coded_height_ = 0;
  uint32_t pulldown_ = 0;
  uint32_t interlace_ = 0;
  uint32_t tfcntrflag_ = 0;
  uint32_t finterpflag_ = 0;
  uint32_t psf_ = 0;
  uint32_t display_ext_ = 0;
  uint32_t disp_horiz_size_ = 0;
  uint32_t disp_vert_size_ = 0;
  uint32_t aspect_ratio_flag_ = 0;
  uint32_t aspect_ratio_ = 0;
  /// The explicit sample aspect ratio, each term coded minus one.
  uint32_t aspect_horiz_size_ = 0;
  uint32_t aspect_vert_size_ = 0;
  uint32_t framerate_flag_ = 0;
  uint32_t framerateind_ = 0;
  uint32_t frameratenr_ = 0;
  uint32_t frameratedr_ = 0;
  uint32_t framerateexp_ = 0;
  uint32_t color_format_flag_ = 0;
  uint32_t color_prim_ = 0;
  uint32_t transfer_char_ = 0;
  uint32_t matrix_coef_ = 0;
  uint32_t hrd_param_flag_ = 0;
};

/// Fills `dvc1` from a dvc1 payload. A payload under 7 bytes (under 17 for
/// the simple and main profiles) fails with TROV_415 "Invalid dvc1 box".
void dvc1_read(dvc1_t& dvc1, uint8_t const* data, std::size_t size);

/// Parses the sequence header at the start of `seqhdr_ephdr` (after its
/// binding byte) into `sl`. Returns TROV_OK; a missing or bad header fails
/// with TROV_415.
trov_result get_sl(std::vector<uint8_t> const& seqhdr_ephdr,
                   sequence_layer_t& sl);

/// Parses a sequence-header body [first, last) (after its start code, with
/// emulation prevention removed). Fails with TROV_415.
void read(sequence_layer_t& sl, uint8_t const* first, uint8_t const* last);

/// The frame rate of the sequence header of `dvc1`. Returns TROV_OK, or
/// TROV_NOP when the header carries none.
trov_result get_framerate(dvc1_t const& dvc1, frac32_t& framerate);

/// `progressive` = the sequence header's INTERLACE is 0. Returns TROV_OK.
trov_result is_progressive(dvc1_t const& dvc1, bool& progressive);

/// The sample aspect ratio of the sequence header: the ASPECT_RATIO table
/// of SMPTE 421M, or (ASPECT_HORIZ_SIZE + 1) / (ASPECT_VERT_SIZE + 1) for
/// ASPECT_RATIO 15; 1/1 when the header gives none or cannot be parsed.
frac32_t get_sar(dvc1_t const& dvc1);

} // namespace vc1
} // namespace trov

#endif
