#ifndef QUILLON_TRANSCODE_MFX_FRAME_COPY_H
#define QUILLON_TRANSCODE_MFX_FRAME_COPY_H

// Copies between media-SDK surfaces and the pipeline's frames.

#include "transcode/mfx_session.h"
#include "transcode/mfx_surface.h"
#include "transcode/video_frame.h"

namespace trov {

/// A new frame of the surface's crop rectangle, at the surface's time
/// stamp. The rectangle must lie inside the surface's picture buffer
/// (TROV_500 naming both sizes otherwise); the frame's sanity check runs.
video::frame_t frame_from_mfx_surface(mfx_session_impl_t const& session,
                                      mfx_frame_surface1_t const& surface,
                                      uint32_t timescale, bool keyframe);

/// Copies the frame to the surface's crop origin and sets the surface's
/// time stamp to the frame's pts_. A frame that does not fit the surface's
/// picture buffer from there fails with TROV_500 naming both sizes, and
/// nothing is copied.
void mfx_surface_from_frame(mfx_session_impl_t const& session,
                            video::frame_t const& frame,
                            mfx_frame_surface1_t& surface);

} // namespace trov

#endif
