#ifndef QUILLON_TRANSCODE_VIDEO_TIMESPAN_FILTER_H
#define QUILLON_TRANSCODE_VIDEO_TIMESPAN_FILTER_H

// Passes the pictures of a span of presentation times and ends the stream
// at the first picture past it.

#include "transcode/video_frame_source.h"

#include <cstdint>

namespace trov {
namespace video {

/// A source of the input frames whose pts lies in [begin, end) (raw pts
/// values of the input's timescale; an end before the begin passes
/// nothing). The first frame at or past the end becomes an end frame that
/// carries its time. A missing input fails (TROV_500 "input != nullptr").
frame_source_ptr create_timespan_filter(frame_source_ptr input, uint64_t begin,
                                        uint64_t end);

} // namespace video
} // namespace trov

#endif
