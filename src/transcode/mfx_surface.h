#ifndef QUILLON_TRANSCODE_MFX_SURFACE_H
#define QUILLON_TRANSCODE_MFX_SURFACE_H

// NV12 frame surfaces that own their picture buffer, pools of them, and the
// parameter block with its owned list of extension buffers.

#include "transcode/mfx_api.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

/// An mfxFrameSurface1 that owns one picture buffer aligned to 128 bytes:
/// the luma plane (pitch x plane height), then the interleaved chroma plane
/// (pitch x plane height / 2). The pitch is the width rounded up to 128, the
/// plane height the height rounded up to 64. A new surface is black.
struct mfx_frame_surface1_t : mfxFrameSurface1
{
  /// Fails with the assertion "info.FourCC == MFX_FOURCC_NV12" for another
  /// format, and with TROV_500 naming the size for a width or height of 0
  /// or above the largest picture size (8192): the sizes are checked before
  /// any arithmetic.
  explicit mfx_frame_surface1_t(mfxFrameInfo const& info);
  ~mfx_frame_surface1_t();

  mfx_frame_surface1_t(mfx_frame_surface1_t const&) = delete;
  mfx_frame_surface1_t& operator=(mfx_frame_surface1_t const&) = delete;

  /// Bytes in the luma plane's rows (the pitch) and rows in it.
  uint32_t pitch() const { return Data.Pitch; }
  uint32_t plane_height() const { return plane_height_; }

private:
  // The buffer as it was made: the runtime may rewrite Data, so the copies
  // check Data against these before they trust it, and the destructor
  // frees what was allocated.
  uint8_t* buffer_;
  uint32_t buffer_pitch_;
  uint32_t plane_height_;

  friend void check_surface_planes(mfx_frame_surface1_t const& surface);
};

/// Fails with TROV_500 when the surface's Data no longer describes the
/// buffer it was made with (planes moved, pitch changed): a copy through it
/// would leave the buffer.
void check_surface_planes(mfx_frame_surface1_t const& surface);

using mfx_surface_pool_t = std::vector<std::unique_ptr<mfx_frame_surface1_t>>;

/// NumFrameSuggested + extra surfaces (the sum taken as 16 bits), each made
/// from the request's Info.
mfx_surface_pool_t make_surface_pool(mfxFrameAllocRequest const& request,
                                     uint16_t extra);

/// The first surface whose Data.Locked is 0; TROV_500 "Can't find free
/// surface" when every surface is locked.
mfx_frame_surface1_t* find_free_surface(mfx_surface_pool_t const& pool);

/// An mfxVideoParam with an owned list of extension-buffer pointers;
/// ExtParam and NumExtParam always describe the list. Starts all zero.
struct mfx_video_param_t : mfxVideoParam
{
  mfx_video_param_t();
  mfx_video_param_t(mfx_video_param_t const& other);
  mfx_video_param_t& operator=(mfx_video_param_t const& other);

  /// Adds a buffer (not owned: the caller keeps it alive as long as the
  /// parameters are used).
  void add_ext_buffer(mfxExtBuffer* buffer);

private:
  std::vector<mfxExtBuffer*> ext_buffers_;
};

} // namespace trov

#endif
