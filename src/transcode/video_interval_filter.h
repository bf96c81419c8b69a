#ifndef QUILLON_TRANSCODE_VIDEO_INTERVAL_FILTER_H
#define QUILLON_TRANSCODE_VIDEO_INTERVAL_FILTER_H

// Passes one picture per step of a fractional interval in seconds
// (thumbnails every n seconds, lower frame rates).

#include "core/mp4_types.h"
#include "transcode/video_frame_source.h"

namespace trov {
namespace video {

/// A source that passes the first input frame and then, per call, the first
/// frame whose time is at least the previous target time plus `interval`
/// seconds (the first target is the first frame's time). The target moves
/// on by exactly one interval per returned frame. Times are compared
/// exactly, in integers, whatever the timescales. An interval with a zero
/// denominator fails with TROV_400.
frame_source_ptr create_interval_filter(frame_source_ptr input,
                                        frac64_t interval);

} // namespace video
} // namespace trov

#endif
