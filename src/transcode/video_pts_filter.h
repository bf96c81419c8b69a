#ifndef QUILLON_TRANSCODE_VIDEO_PTS_FILTER_H
#define QUILLON_TRANSCODE_VIDEO_PTS_FILTER_H

// Passes only the pictures at listed times and ends the stream after the
// last of them (thumbnails at chosen times).

#include "transcode/video_frame_source.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {
namespace video {

class pts_filter_t : public frame_source_t
{
public:
  /// Takes the input (which must be set: TROV_500 "input != nullptr") and
  /// the times, in the timescale of the input's frames, in any order.
  pts_filter_t(frame_source_ptr input, std::vector<uint64_t> ptss);

  /// The next input frame at the next listed time; frames between listed
  /// times are dropped. Once every listed time was delivered, the next
  /// input frame comes back without its bytes (the end of the stream) and
  /// the whole chain before the filter is released. The end of the input
  /// before every listed time was met fails (TROV_500
  /// "next_pts_ == ptss_.end()").
  frame_t operator()() override;

private:
  frame_source_ptr input_;
  std::vector<uint64_t> ptss_;
  std::vector<uint64_t>::const_iterator next_pts_;
};

frame_source_ptr create_pts_filter(frame_source_ptr input,
                                   std::vector<uint64_t> ptss);

} // namespace video
} // namespace trov

#endif
