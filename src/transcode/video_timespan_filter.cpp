/*
 * Pulls frames until one reaches begin_, then either passes it or replaces it with an end frame.
 */
#include "transcode/video_timespan_filter.h"

#include "core/mp4_exception.h"

#include <algorithm>
#include <utility>

namespace trov {
namespace video {

namespace {

class video_timespan_filter : public frame_source_t
{
public:
  video_timespan_filter(frame_source_ptr input, uint64_t begin, uint64_t end)
    : begin_(begin), end_(std::max(begin, end))
  {
    TROV_ASSERT(input != nullptr);
    input_ = std::move(input);
  }

  frame_t operator()() override
  {
    for(frame_t frame = (*input_)(); ; frame = (*input_)())
    {
      if(frame.empty())
        return frame;
      // Earlier frames are dropped within the same call, so one call may pull many frames from the
      // input.
      if(frame.pts_ >= begin_)
      {
        if(frame.pts_ < end_)
          return frame;
        return frame_t(frame.pts_, frame.timescale_);
      }
    }
  }

private:
  frame_source_ptr input_;
  uint64_t begin_;
  uint64_t end_;
};

} // namespace

frame_source_ptr create_timespan_filter(frame_source_ptr input, uint64_t begin,
                                        uint64_t end)
{
  return std::make_unique<video_timespan_filter>(std::move(input), begin, end);
}

} // namespace video
} // namespace trov
