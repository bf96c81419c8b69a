#include "mp4/scaled_time_string.h"

#include "core/mp4_math.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"

namespace trov {

namespace {

} // namespace

std::string scaled_time_to_string(uint64_t value, uint32_t timescale)
{
  uint64_t const microseconds = rescale_time(value, 1000000, timescale);
  std::string text = microseconds < first_wall_clock_time_us
                       ? format_time_hms(microseconds)
                       : to_iso8601(microseconds);
  text += "(" + to_decimal_u64(value) + "/" + to_decimal_u32(timescale) + ")";
  return text;
}

} // namespace trov
