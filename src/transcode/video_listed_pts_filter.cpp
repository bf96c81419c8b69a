/*
 * Sorts the listed times once and starts the cursor at the earliest; the end of the input is
 * accepted only with the cursor past the last.
 */
#include "transcode/video_listed_pts_filter.h"

#include "core/mp4_exception.h"

#include <algorithm>
#include <utility>

namespace trov {
namespace video {

listed_pts_filter_t::listed_pts_filter_t(std::vector<uint64_t> ptss) : ptss_(std::move(ptss))
{
  std::sort(ptss_.begin(), ptss_.end());
  next_pts_ = ptss_.begin();
}

frame_t listed_pts_filter_t::end_of_input(frame_t frame) const
{
  TROV_ASSERT(next_pts_ == ptss_.end());
  return frame;
}

} // namespace video
} // namespace trov
