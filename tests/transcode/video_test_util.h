#ifndef QUILLON_TESTS_TRANSCODE_VIDEO_TEST_UTIL_H
#define QUILLON_TESTS_TRANSCODE_VIDEO_TEST_UTIL_H

// Frames and frame sources for the video filter tests: small pictures at
// chosen times, a source that reports its destruction, and the whole
// output of a chain.

#include "transcode/video_frame_source.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace trov_test {

/// The PSNR of two 8-bit planes of `n` samples; 99 when they are equal.
inline double psnr(uint8_t const* a, uint8_t const* b, std::size_t n)
{
  double sum = 0;
  for(std::size_t i = 0; i != n; ++i)
  {
    double const d = double(a[i]) - b[i];
    sum += d * d;
  }
  double const mse = sum / double(n);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

/// A W x H picture at `pts` whose every luma byte is `luma` (chroma 128).
inline trov::video::frame_t flat_frame(uint32_t width, uint32_t height,
                                       uint64_t pts, uint32_t timescale,
                                       uint8_t luma, bool keyframe = false)
{
  std::vector<uint8_t> data(std::size_t(width) * height * 3 / 2, 128);
  std::fill(data.begin(), data.begin() + std::size_t(width) * height, luma);
  return trov::video::frame_t(width, height, pts, timescale, std::move(data),
                              keyframe);
}

/// 4 x 2 frames at the given times.
inline std::deque<trov::video::frame_t>
frames_at(std::vector<uint64_t> const& ptss, uint32_t timescale = 1000)
{
  std::deque<trov::video::frame_t> frames;
  for(uint64_t pts : ptss)
    frames.push_back(flat_frame(4, 2, pts, timescale, 100));
  return frames;
}

/// A frame queue that sets `*destroyed` when it is destroyed (a decoder
/// released by the chain after it).
class watched_queue_t : public trov::video::frame_source_t
{
public:
  watched_queue_t(std::deque<trov::video::frame_t> frames, bool* destroyed)
    : queue_(trov::video::create_frame_queue(std::move(frames))),
      destroyed_(destroyed)
  {
  }
  ~watched_queue_t() override { *destroyed_ = true; }

  trov::video::frame_t operator()() override { return (*queue_)(); }

private:
  trov::video::frame_source_ptr queue_;
  bool* destroyed_;
};

/// Pulls until the first empty frame; returns the frames before it and,
/// through `end`, the empty one.
inline std::vector<trov::video::frame_t>
drain(trov::video::frame_source_t& source, trov::video::frame_t* end = nullptr)
{
  std::vector<trov::video::frame_t> frames;
  for(trov::video::frame_t frame = source(); ; frame = source())
  {
    if(frame.empty())
    {
      if(end != nullptr)
        *end = std::move(frame);
      return frames;
    }
    frames.push_back(std::move(frame));
  }
}

inline std::vector<uint64_t> ptss_of(std::vector<trov::video::frame_t> const& frames)
{
  std::vector<uint64_t> ptss;
  for(auto const& frame : frames)
    ptss.push_back(frame.pts_);
  return ptss;
}

} // namespace trov_test

#endif
