#include "input/fragment_timelines_window.h"

#include "core/mp4_exception.h"

#include <cstddef>

namespace trov {

namespace {

// The first of the starts times[from] ... times[n - 1] that is >= t; n
// (the period's end) when none is.
std::size_t first_start_at_or_after(segment_times_t const& times,
                                    std::size_t from, uint64_t t)
{
  std::size_t const n = times.size() - 1;
  std::size_t i = from;
  while(i != n && times[i] < t)
    ++i;
  return i;
}

// Fragments s ... e - 1 of `times`, moved by `offset`.
fragment_timeline_t make_timeline(segment_times_t const& times, std::size_t s,
                                  std::size_t e, uint64_t offset,
                                  uint32_t timescale, uint64_t first_number)
{
  fragment_timeline_t timeline;
  timeline.timescale_ = timescale;
  timeline.first_sequence_number_ = first_number;
  for(std::size_t i = s; i != e; ++i)
    timeline.add(times[i] + offset, times[i + 1] - times[i]);
  return timeline;
}

} // namespace

fragment_timelines_t timelines_in_window(std::vector<segment_times_t> const& periods,
                                         time_span_t window, uint32_t timescale)
{
  uint64_t const begin = window.first;
  uint64_t const end = window.second;
  fragment_timelines_t result;
  uint64_t first_number = 0;
  for(segment_times_t const& times : periods)
  {
    if(times.empty())
      continue;
    std::size_t const n = times.size() - 1;
    std::size_t s = 0;
    if(begin != 0)
    {
      s = first_start_at_or_after(times, 0, begin);
      // Include the fragment that holds the begin.
      if(s != n && s != 0 && times[s] != begin)
        --s;
    }
    std::size_t const e =
      end == UINT64_MAX ? n : first_start_at_or_after(times, s, end);
    if(e != s)
      result.timelines_.push_back(
        make_timeline(times, s, e, 0, timescale, first_number + s));
    first_number += n;
  }
  return result;
}

fragment_timelines_t vod2live(std::vector<segment_times_t> const& periods,
                              uint64_t loop, time_span_t window, uint32_t timescale)
{
  uint64_t const composition_end_time = loop;
  TROV_ASSERT(composition_end_time);
  // The last fragment of a track shorter than the pass is padded up to it:
  // the next pass starts right after it, at the same time as every track's.
  std::vector<segment_times_t> padded = periods;
  uint64_t fragments = 0;
  segment_times_t* last = nullptr;
  for(segment_times_t& times : padded)
  {
    if(times.size() >= 2)
    {
      fragments += times.size() - 1;
      last = &times;
    }
  }
  TROV_ASSERT(last != nullptr && last->back() <= composition_end_time);
  last->back() = composition_end_time;

  uint64_t begin = window.first;
  uint64_t end = window.second;
  TROV_ASSERT(begin <= end);
  uint64_t const repeats = begin / composition_end_time;
  uint64_t base = fragments * repeats;
  uint64_t offset = repeats * composition_end_time;
  begin %= composition_end_time;
  end -= offset;

  fragment_timelines_t result;
  // Once the walk has come round to the loop's start again, every later
  // fragment lies inside the window, so it starts from the first boundary
  // (also when the window is longer than the presentation).
  bool wrapped = false;
  for(;;)
  {
    for(segment_times_t const& times : padded)
    {
      TROV_ASSERT(times.size() >= 1);
      std::size_t const n = times.size() - 1;
      std::size_t const s =
        wrapped || end < begin ? 0 : first_start_at_or_after(times, 0, begin);
      std::size_t const e = first_start_at_or_after(times, s, end);
      if(e != s)
        result.timelines_.push_back(
          make_timeline(times, s, e, offset, timescale, base + s));
      if(times[e] >= end)
        return result;
      base += n;
    }
    wrapped = true;
    end -= composition_end_time;
    offset += composition_end_time;
  }
}

} // namespace trov
