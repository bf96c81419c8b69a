/*
 * Hands out a preset list of frames, one per call, by moving each out of the deque.
 */
#include "transcode/video_frame_source.h"

#include <utility>

namespace trov {
namespace video {

namespace {

class frame_queue_t : public frame_source_t
{
public:
  explicit frame_queue_t(std::deque<frame_t> frames) : frames_(std::move(frames)) {}

  frame_t operator()() override
  {
    if(frames_.empty())
      return frame_t();
    // Moved out first, because pop_front() destroys the element that the reference names.
    frame_t frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }

private:
  std::deque<frame_t> frames_;
};

} // namespace

frame_source_ptr create_frame_queue(std::deque<frame_t> frames)
{
  return std::make_unique<frame_queue_t>(std::move(frames));
}

} // namespace video
} // namespace trov
