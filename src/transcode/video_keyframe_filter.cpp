#include "transcode/video_keyframe_filter.h"

#include "core/mp4_exception.h"

#include <algorithm>
#include <utility>

namespace trov {
namespace video {

keyframe_filter_t::keyframe_filter_t(frame_source_ptr input,
                                     std::vector<uint64_t> ptss)
  : ptss_(std::move(ptss))
{
  TROV_ASSERT(input);
  input_ = std::move(input);
  std::sort(ptss_.begin(), ptss_.end());
  next_pts_ = ptss_.begin();
}

frame_t keyframe_filter_t::operator()()
{
  frame_t frame = (*input_)();
  if(frame.empty())
  {
    TROV_ASSERT(next_pts_ == ptss_.end());
    return frame;
  }
  // A time listed twice is used up by the one frame that carries it.
  while(next_pts_ != ptss_.end() && *next_pts_ == frame.pts_)
  {
    frame.keyframe_ = true;
    ++next_pts_;
  }
  return frame;
}

frame_source_ptr create_keyframe_filter(frame_source_ptr input,
                                        std::vector<uint64_t> ptss)
{
  return std::make_unique<keyframe_filter_t>(std::move(input), std::move(ptss));
}

} // namespace video
} // namespace trov
