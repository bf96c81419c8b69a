#ifndef QUILLON_TRANSCODE_VIDEO_LISTED_PTS_FILTER_H
#define QUILLON_TRANSCODE_VIDEO_LISTED_PTS_FILTER_H

// The base of the filters that act at listed times: the times, given in any
// order, are met in order as the input's frames come.

#include "transcode/video_frame_source.h"

#include <cstdint>
#include <vector>

namespace trov {
namespace video {

class listed_pts_filter_t : public frame_source_t
{
protected:
  /// The times, in the timescale of the input's frames, in any order; the
  /// filter sets input_.
  explicit listed_pts_filter_t(std::vector<uint64_t> ptss);

  /// `frame`, the end of the input, once every listed time was met (TROV_500
  /// "next_pts_ == ptss_.end()" before).
  frame_t end_of_input(frame_t frame) const;

  frame_source_ptr input_;
  std::vector<uint64_t> ptss_;
  std::vector<uint64_t>::const_iterator next_pts_;
};

} // namespace video
} // namespace trov

#endif
