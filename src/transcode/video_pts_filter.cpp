#include "transcode/video_pts_filter.h"

#include "core/mp4_exception.h"
#include "transcode/video_listed_pts_filter.h"

#include <algorithm>
#include <utility>

namespace trov {
namespace video {

namespace {

class pts_filter_t : public listed_pts_filter_t
{
public:
  pts_filter_t(frame_source_ptr input, std::vector<uint64_t> ptss)
    : listed_pts_filter_t(std::move(ptss))
  {
    TROV_ASSERT(input != nullptr);
    input_ = std::move(input);
  }

  frame_t operator()() override
  {
    // The chain before the filter is gone once the list was used up.
    if(!input_)
      return frame_t();

    frame_t frame = (*input_)();
    for(; !frame.empty(); frame = (*input_)())
    {
      if(next_pts_ == ptss_.end())
      {
        // Every listed picture went out: end the stream here, at this
        // frame's size and time, and let the decoder go at once rather than
        // decode the rest of the track.
        frame.data_.clear();
        input_.reset();
        return frame;
      }
      if(*next_pts_ == frame.pts_)
      {
        next_pts_ = std::upper_bound(next_pts_, ptss_.cend(), frame.pts_);
        return frame;
      }
    }
    return end_of_input(std::move(frame));
  }
};

} // namespace

frame_source_ptr create_pts_filter(frame_source_ptr input,
                                   std::vector<uint64_t> ptss)
{
  return std::make_unique<pts_filter_t>(std::move(input), std::move(ptss));
}

} // namespace video
} // namespace trov
