#ifndef QUILLON_TRANSCODE_VIDEO_FRAME_H
#define QUILLON_TRANSCODE_VIDEO_FRAME_H

// One uncompressed NV12 picture with its timing, as it travels down the
// video pull chain (decoder, filters, encoder), and the helpers that make
// and combine such pictures.

#include <cstdint>
#include <vector>

namespace trov {
namespace video {

/// The largest width and the largest height of a picture. Every size that
/// comes from outside (a decoded stream, a mosaic grid) is checked against
/// it before its bytes are allocated.
constexpr uint32_t max_frame_dimension = 8192;

/// Luma and chroma values of black in video range.
constexpr uint8_t black_luma = 16;
constexpr uint8_t black_chroma = 128;

/// One picture in NV12 layout: W x H luma bytes row by row, then H / 2 rows
/// of W / 2 interleaved U, V pairs; the row pitch of both planes is the
/// width. A frame without data ends the stream.
struct frame_t
{
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint64_t pts_ = 0;
  uint32_t timescale_ = 1;
  std::vector<uint8_t> data_;
  bool keyframe_ = false;

  /// The end of a stream at no particular time: 0 x 0 at pts 0, timescale 1.
  frame_t() = default;

  /// A picture; its bytes are moved in. Runs sanity_check().
  frame_t(uint32_t width, uint32_t height, uint64_t pts, uint32_t timescale,
          std::vector<uint8_t> data, bool keyframe);

  /// The end of a stream at a known time. Runs sanity_check(), so the
  /// timescale must not be 0.
  frame_t(uint64_t pts, uint32_t timescale);

  /// True when the frame carries no bytes: the end of the stream.
  bool empty() const { return data_.empty(); }

  /// Fails (TROV_500) on an odd width, an odd height or a zero timescale, in
  /// that order, and then on a size beyond max_frame_dimension.
  void sanity_check() const;
};

/// The number of bytes of a W x H NV12 picture (W x H x 3 / 2), in 64 bits.
uint64_t nv12_size(uint64_t width, uint64_t height);

/// Checks a picture size before anything is allocated for it: both terms
/// even, not 0 and at most max_frame_dimension. Fails with TROV_415 naming
/// the size.
void check_frame_size(uint64_t width, uint64_t height);

/// The bytes of a black W x H NV12 picture (luma 16, chroma 128), after
/// check_frame_size().
std::vector<uint8_t> make_nv12_picture(uint64_t width, uint64_t height);

/// Copies the NV12 picture `in` (inw x inh) into the NV12 picture `out`
/// (outw x outh) with its top-left pixel at (destx, desty). Both positions
/// must be even and the copy must lie within `out`; both buffers must hold
/// their whole pictures. Fails with TROV_500 otherwise, copying nothing.
void nv12_blit(std::vector<uint8_t> const& in, uint32_t inw, uint32_t inh,
               std::vector<uint8_t>& out, uint32_t outw, uint32_t outh,
               uint32_t destx, uint32_t desty);

} // namespace video
} // namespace trov

#endif
