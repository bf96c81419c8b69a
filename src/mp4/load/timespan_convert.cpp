#include "mp4/load/timespan_convert.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"

namespace trov {

namespace {

// floor((value * to + bias) / from).
uint64_t rescale_time(uint64_t value, uint32_t to, uint32_t from, uint32_t bias)
{
  return rescale_time_biased(value, to, from, bias);
}

// The smallest number of target ticks whose floor conversion back is not
// below t.
uint64_t round_up(uint64_t t, uint32_t src_timescale, uint32_t dst_timescale)
{
  uint64_t const down = rescale_time(t, dst_timescale, src_timescale, 0U);
  return rescale_time(down, src_timescale, dst_timescale, 0U) < t ? down + 1 : down;
}

} // namespace

time_span_t convert_timescale(time_span_t const& timespan,
                              uint32_t src_timescale, uint32_t dst_timescale)
{
  TROV_ASSERT(src_timescale);
  TROV_ASSERT(dst_timescale);
  time_span_t result = timespan;
  if(timespan.first != UINT64_MAX)
  {
    uint64_t const t0 = round_up(timespan.first, src_timescale, dst_timescale);
    // Fails when the conversion overflowed: a wrapped value converts back
    // to less than it came from.
    TROV_ASSERT(rescale_time(t0, src_timescale, dst_timescale, 0U) >= timespan.first);
    result.first = t0;
  }
  if(timespan.second != UINT64_MAX)
  {
    uint64_t const t1 = round_up(timespan.second, src_timescale, dst_timescale);
    TROV_ASSERT(rescale_time(t1, src_timescale, dst_timescale, 0U) >= timespan.second);
    result.second = t1;
  }
  return result;
}

} // namespace trov
