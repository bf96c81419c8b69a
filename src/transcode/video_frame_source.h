#ifndef QUILLON_TRANSCODE_VIDEO_FRAME_SOURCE_H
#define QUILLON_TRANSCODE_VIDEO_FRAME_SOURCE_H

// A stage of the video pull chain: each call returns the next picture,
// pulling from the stage it owns as often as it needs.

#include "transcode/video_frame.h"

#include <deque>
#include <memory>

namespace trov {
namespace video {

/// A source of frames in presentation order. A stage owns the stage before
/// it; destroying a stage destroys the chain before it.
class frame_source_t
{
public:
  frame_source_t() = default;
  frame_source_t(frame_source_t const&) = delete;
  frame_source_t& operator=(frame_source_t const&) = delete;

  virtual ~frame_source_t() = default;

  /// The next frame; an empty frame once the stream has ended, after which
  /// the source is not called again.
  virtual frame_t operator()() = 0;
};

using frame_source_ptr = std::unique_ptr<frame_source_t>;

/// A source of frames given in advance: returns them front first, then the
/// default (empty) frame.
frame_source_ptr create_frame_queue(std::deque<frame_t> frames);

/// The built-in logo: a 306 x 92 grayscale picture (luma 16 to 235,
/// chroma 128), pts 0, timescale 1, not a key frame. Its background is
/// black (16), so a luma key 0 to 16 makes it transparent.
frame_t make_default_logo_frame();

} // namespace video
} // namespace trov

#endif
