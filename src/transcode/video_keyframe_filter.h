#ifndef QUILLON_TRANSCODE_VIDEO_KEYFRAME_FILTER_H
#define QUILLON_TRANSCODE_VIDEO_KEYFRAME_FILTER_H

// Marks the pictures at listed times as key frames, so that the encoder
// starts a new group of pictures there.

#include "transcode/video_frame_source.h"

#include <cstdint>
#include <vector>

namespace trov {
namespace video {

/// A source of the input's frames (the input must be set: TROV_500
/// "input"), each with its key flag set when its pts is the next of `ptss`
/// (times in the timescale of the input's frames, in any order, met in
/// order). The end of the input before every listed time was met fails
/// (TROV_500 "next_pts_ == ptss_.end()").
frame_source_ptr create_keyframe_filter(frame_source_ptr input,
                                        std::vector<uint64_t> ptss);

} // namespace video
} // namespace trov

#endif
