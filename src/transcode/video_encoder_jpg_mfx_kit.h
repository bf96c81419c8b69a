#ifndef QUILLON_TRANSCODE_VIDEO_ENCODER_JPG_MFX_KIT_H
#define QUILLON_TRANSCODE_VIDEO_ENCODER_JPG_MFX_KIT_H

// What the JPEG encoder stage needs for pictures of one size besides its
// session: the surface a frame is copied into and a bitstream room sized to
// the picture. Making them costs more than encoding a small picture
// (megabytes allocated and cleared), so a kit outlives its encoder: it is
// kept in the process's cache (mp4/cache/track_index_cache.h), under its bound,
// for the next picture of the same size, of the same request or another.
// A kit serves one encoder at a time; a few are kept per size, so that
// threads encoding at once each find one.

#include "transcode/mfx_api.h"
#include "transcode/mfx_bitstream.h"
#include "transcode/mfx_surface.h"

#include <cstdint>
#include <memory>
#include <string>

namespace trov {
namespace video {

class jpeg_encoder_kit_t;

/// A kit taken by one encoder alone, handed back when it goes.
class taken_jpeg_kit_t
{
public:
  /// A kit for frames of exactly `width` x `height` with the surfaces
  /// that `request` asks for and `extra` more (make_surface_pool): a kept
  /// one no other encoder holds, else a new one (kept when the cache has
  /// room).
  taken_jpeg_kit_t(mfxFrameAllocRequest const& request, uint16_t extra, uint32_t width,
                   uint32_t height);
  /// Hands the kit back, or drops it from the cache when spoilt.
  ~taken_jpeg_kit_t();

  taken_jpeg_kit_t(taken_jpeg_kit_t const&) = delete;
  taken_jpeg_kit_t& operator=(taken_jpeg_kit_t const&) = delete;

  /// The surfaces. Their planes outside the frame stay as made (black), as
  /// frames of the kit's size never write there.
  mfx_surface_pool_t const& surfaces() const;

  /// The bitstream, emptied, with room for pictures of the kit's size as
  /// they usually come out (the raw picture's size).
  mfx_bitstream_t& empty_bitstream() const;

  /// After a failure in the middle of a picture: the runtime may have left
  /// the surfaces or the bitstream in any state, so the kit is not used
  /// again.
  void spoil() { spoilt_ = true; }

private:
  std::shared_ptr<jpeg_encoder_kit_t const> kit_;
  std::string key_;
  bool spoilt_ = false;
};

/// The room a kit's bitstream has for a picture of `width` x `height`.
uint32_t jpeg_usual_capacity(uint32_t width, uint32_t height);

/// Room for any baseline picture of `width` x `height` (32 bytes a pixel
/// and more), for the rare picture that needs more than the usual.
uint32_t jpeg_worst_capacity(uint32_t width, uint32_t height);

} // namespace video
} // namespace trov

#endif
