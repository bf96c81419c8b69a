#ifndef QUILLON_TESTS_MP4_FRAGMENT_TIMELINE_UTIL_H
#define QUILLON_TESTS_MP4_FRAGMENT_TIMELINE_UTIL_H

// Timelines for tests, written as the runs they should hold.

#include "mp4/fragment_timeline.h"

#include <cstdint>
#include <vector>

namespace trov_test {

using runs_t = std::vector<trov::fragment_run_t>;

/// A timeline built fragment by fragment (by the append rule) from `runs`.
inline trov::fragment_timeline_t make_timeline(runs_t const& runs,
                                               uint32_t timescale = 1,
                                               uint64_t first_sequence_number = 0)
{
  trov::fragment_timeline_t timeline;
  timeline.timescale_ = timescale;
  timeline.first_sequence_number_ = first_sequence_number;
  for(trov::fragment_run_t const& run : runs)
    for(uint64_t i = 0; i <= run.repeat_; ++i)
      timeline.add(run.t_ + i * run.d_, run.d_);
  return timeline;
}

} // namespace trov_test

#endif
