#include "transcode/video_keyframe_filter.h"

#include "core/mp4_exception.h"
#include "transcode/video_listed_pts_filter.h"

#include <utility>

namespace trov {
namespace video {

namespace {

class keyframe_filter_t : public listed_pts_filter_t
{
public:
  keyframe_filter_t(frame_source_ptr input, std::vector<uint64_t> ptss)
    : listed_pts_filter_t(std::move(ptss))
  {
    TROV_ASSERT(input);
    input_ = std::move(input);
  }

  frame_t operator()() override
  {
    frame_t frame = (*input_)();
    if(frame.empty())
      return end_of_input(std::move(frame));
    // A time listed twice is used up by the one frame that carries it.
    while(next_pts_ != ptss_.end() && *next_pts_ == frame.pts_)
    {
      frame.keyframe_ = true;
      ++next_pts_;
    }
    return frame;
  }
};

} // namespace

frame_source_ptr create_keyframe_filter(frame_source_ptr input,
                                        std::vector<uint64_t> ptss)
{
  return std::make_unique<keyframe_filter_t>(std::move(input), std::move(ptss));
}

} // namespace video
} // namespace trov
