#ifndef QUILLON_TRANSCODE_VIDEO_PTS_FILTER_H
#define QUILLON_TRANSCODE_VIDEO_PTS_FILTER_H

// Passes only the pictures at listed times and ends the stream after the
// last of them (thumbnails at chosen times).

#include "transcode/video_frame_source.h"

#include <cstdint>
#include <vector>

namespace trov {
namespace video {

/// A source of the input frames at the times of `ptss` (in the timescale of
/// the input's frames, in any order); the input must be set (TROV_500
/// "input != nullptr"). Frames between listed times are dropped. Once every
/// listed time was delivered, the next input frame comes back without its
/// bytes (the end of the stream) and the whole chain before the filter is
/// released. The end of the input before every listed time was met fails
/// (TROV_500 "next_pts_ == ptss_.end()").
frame_source_ptr create_pts_filter(frame_source_ptr input,
                                   std::vector<uint64_t> ptss);

} // namespace video
} // namespace trov

#endif
