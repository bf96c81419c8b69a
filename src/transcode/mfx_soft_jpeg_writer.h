#ifndef QUILLON_TRANSCODE_MFX_SOFT_JPEG_WRITER_H
#define QUILLON_TRANSCODE_MFX_SOFT_JPEG_WRITER_H

// Baseline JPEG from an NV12 picture, over libjpeg: YCbCr 4:2:0 in one
// interleaved scan with the standard Huffman tables and the IJG quality
// scale, written straight into a caller's buffer. The planes are handed to
// libjpeg as they are (no colour conversion, no resampling).

#include "transcode/mfx_api.h"

#include <cstdint>

namespace trov {
namespace mfx_soft {

/// An NV12 picture inside a surface. The caller has checked that `height_`
/// rows of `width_` luma bytes lie at `y_` and (height_ + 1) / 2 rows of
/// (width_ + 1) / 2 chroma pairs at `uv_`, each row `pitch_` bytes after
/// the one above.
struct jpeg_nv12_picture_t
{
  uint8_t const* y_;
  uint8_t const* uv_;
  uint64_t pitch_;
  uint32_t width_;
  uint32_t height_;
};

/// Encodes the picture (width and height 1 to 65500) at `quality` (1 to
/// 100) with a restart marker every `restart_interval` MCUs (0 for none)
/// into out[0, room); on success `*written` is the picture's size.
/// MFX_ERR_NOT_ENOUGH_BUFFER when the picture does not fit (bytes of `out`
/// may have been written); MFX_ERR_MEMORY_ALLOC or MFX_ERR_UNKNOWN when
/// libjpeg fails. Never throws, prints nothing.
mfxStatus write_baseline_jpeg(jpeg_nv12_picture_t const& picture, int quality,
                              unsigned restart_interval, uint8_t* out,
                              uint64_t room, uint64_t* written);

} // namespace mfx_soft
} // namespace trov

#endif
