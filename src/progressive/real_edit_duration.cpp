/*
 * Finds the latest presentation end among the samples, counted from the first decode time, and
 * subtracts the edit's start.
 */
#include "progressive/real_edit_duration.h"

#include "mp4/model/mp4_fragment_samples.h"

#include <algorithm>

namespace trov {

uint64_t real_edit_duration(fragment_samples_t const& samples, uint64_t media_time)
{
  if(samples.empty())
    return 0;
  uint64_t const first = samples.begin()->dts_;
  // Reordered pictures end their presentation at different samples.
  int64_t end = 0;
  for(sample_t const& sample : samples)
    end = std::max(end, int64_t(sample.dts_ - first) + sample.cto_ + int64_t(sample.duration_));
  // An end of 3000 and a start of 1024 give 1976; comparing first keeps the unsigned subtraction
  // from wrapping.
  return uint64_t(end) > media_time ? uint64_t(end) - media_time : 0;
}

} // namespace trov
