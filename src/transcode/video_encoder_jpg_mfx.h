#ifndef QUILLON_TRANSCODE_VIDEO_ENCODER_JPG_MFX_H
#define QUILLON_TRANSCODE_VIDEO_ENCODER_JPG_MFX_H

// The end of a video transcoding chain whose target is a jpeg image track:
// one baseline JPEG picture per frame, each a sync sample lasting until the
// next frame's time.

#include "input/mp4_sample_source.h"
#include "transcode/mfx_session.h"
#include "transcode/video_frame_source.h"

#include <cstdint>
#include <utility>

namespace trov {
namespace video {

/// Takes ownership of the input. `width` and `height` describe the track's
/// sample entry (each picture has its frame's own size); `sar` is the pixel
/// aspect ratio (horizontal, vertical spacing); the low 16 bits of
/// `quality` go to the encoder.
unique_sample_source_ptr create_mfx_jpeg_encoder(mfx_session_ptr session,
                                                 frame_source_ptr input,
                                                 uint32_t width, uint32_t height,
                                                 std::pair<uint32_t, uint32_t> sar,
                                                 uint32_t quality);

} // namespace video
} // namespace trov

#endif
