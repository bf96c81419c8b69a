#ifndef QUILLON_TRANSCODE_VIDEO_KEYFRAME_FILTER_H
#define QUILLON_TRANSCODE_VIDEO_KEYFRAME_FILTER_H

// Marks the pictures at listed times as key frames, so that the encoder
// starts a new group of pictures there.

#include "transcode/video_frame_source.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {
namespace video {

class keyframe_filter_t : public frame_source_t
{
public:
  /// Takes the input (which must be set: TROV_500 "input") and the times,
  /// in the timescale of the input's frames, in any order.
  keyframe_filter_t(frame_source_ptr input, std::vector<uint64_t> ptss);

  /// The next input frame, its key flag set when its pts is the next listed
  /// time (listed times are met in order). The end of the input before every
  /// listed time was met fails (TROV_500 "next_pts_ == ptss_.end()").
  frame_t operator()() override;

private:
  frame_source_ptr input_;
  std::vector<uint64_t> ptss_;
  std::vector<uint64_t>::const_iterator next_pts_;
};

frame_source_ptr create_keyframe_filter(frame_source_ptr input,
                                        std::vector<uint64_t> ptss);

} // namespace video
} // namespace trov

#endif
