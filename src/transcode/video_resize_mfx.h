#ifndef QUILLON_TRANSCODE_VIDEO_RESIZE_MFX_H
#define QUILLON_TRANSCODE_VIDEO_RESIZE_MFX_H

// A frame source that scales every frame of its input to one output size
// with the media SDK's video processor. The scaled picture fills a
// placement rectangle of the output; outside it the output is black, so a
// picture keeps its aspect ratio inside an output of another shape.

#include "transcode/mfx_session.h"
#include "transcode/video_frame_source.h"

#include <cstdint>

namespace trov {
namespace video {

/// A rectangle of (0, 0, 0, 0) is the whole output (a crop width or height
/// of 0 stands for the output's). Fails (TROV_500) without an input, or
/// with a width or height of 0.
frame_source_ptr create_resize_filter(mfx_session_ptr session, frame_source_ptr input,
                                      uint32_t width, uint32_t height,
                                      uint32_t crop_x, uint32_t crop_y,
                                      uint32_t crop_width, uint32_t crop_height);

} // namespace video
} // namespace trov

#endif
