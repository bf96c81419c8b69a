#include "hls/gap_durations.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "hls/media_playlist.h"

#include <algorithm>

namespace trov {
namespace hls {

namespace {

constexpr uint64_t second_in_microseconds = 1000000;

/// What a share of `ticks` is listed as: whole 100 microseconds, or whole
/// seconds rounded half up.
uint64_t listed_microseconds(uint64_t ticks, uint32_t timescale, bool whole_seconds)
{
  if(!whole_seconds)
    return rescale_time(ticks, 10000u, timescale) * 100;
  uint64_t const seconds = ticks / timescale + (2 * (ticks % timescale) >= timescale ? 1 : 0);
  return seconds * second_in_microseconds;
}

/// The start of the first run after `run` that holds fragments, else
/// `next_start`.
uint64_t hole_end(fragment_timeline_t const& timeline, std::size_t run, uint64_t next_start)
{
  for(std::size_t k = run + 1; k != timeline.times_.size(); ++k)
  {
    if(timeline.times_[k].repeat_ != empty_run_repeat)
      return timeline.times_[k].t_;
  }
  return next_start;
}

} // namespace

void set_gap_durations(media_playlist_t& playlist, std::size_t index,
                       fragment_timeline_t const& timeline, uint64_t next_start,
                       bool whole_seconds)
{
  uint32_t const timescale = timeline.timescale_;
  TROV_ASSERT(timescale != 0);
  std::size_t i = index;
  for(std::size_t r = 0; r != timeline.times_.size(); ++r)
  {
    fragment_run_t const& run = timeline.times_[r];
    if(run.repeat_ == empty_run_repeat)
      continue;
    uint64_t const count = uint64_t(run.repeat_) + 1;
    if(run.d_ != 0)
    {
      i += count;
      continue;
    }
    uint64_t const end = hole_end(timeline, r, next_start);
    uint64_t const hole = end != UINT64_MAX && end > run.t_ ? end - run.t_ : 0;
    // The k-th share ends at hole * k / count, each end listed as the
    // playlist lists times: the shares add up to the listed hole.
    uint32_t const n = static_cast<uint32_t>(count);
    uint64_t listed = 0;
    for(uint32_t k = 1; k <= n; ++k, ++i)
    {
      TROV_ASSERT(i < playlist.extinfs_.size());
      extinf_t& segment = playlist.extinfs_[i];
      TROV_ASSERT(segment.gap_);
      uint64_t const share_end =
        listed_microseconds(rescale_time(hole, k, n), timescale, whole_seconds);
      segment.duration_ = share_end - listed;
      listed = share_end;
    }
  }
}

void cap_gap_durations(media_playlist_t& playlist, uint32_t target_duration)
{
  uint64_t const most = uint64_t(target_duration) * second_in_microseconds;
  for(extinf_t& segment : playlist.extinfs_)
  {
    if(segment.gap_)
      segment.duration_ = std::min(segment.duration_, most);
  }
}

void drop_trailing_gaps(media_playlist_t& playlist)
{
  while(!playlist.extinfs_.empty() && playlist.extinfs_.back().gap_)
    playlist.extinfs_.pop_back();
}

} // namespace hls
} // namespace trov
