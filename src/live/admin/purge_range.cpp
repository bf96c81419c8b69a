#include "live/admin/purge_range.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"

#include <algorithm>
#include <limits>
#include <string>

namespace trov {

namespace {

constexpr uint64_t us_per_second = 1000000;
constexpr uint64_t largest_stored_time = std::numeric_limits<int64_t>::max();

} // namespace

purge_range_t
purge_request_range(uint64_t begin, uint64_t end,
                    std::function<std::optional<uint64_t>()> const& longest_seconds)
{
  if(begin == purge_time_unset && end == purge_time_unset)
    throw exception(TROV_INVALID_TIME, "Missing time spec");
  if(begin == purge_time_unset)
    throw exception(TROV_INVALID_TIME, "A purge end needs a begin");
  if(end != purge_time_unset)
  {
    if(end < begin)
      throw exception(TROV_INVALID_TIME, "Purge end " + std::to_string(end) +
                                           " before its begin " + std::to_string(begin));
    return purge_range_t{begin, end};
  }
  if(begin == 0)
    return purge_range_t{0, purge_time_unset};

  std::optional<uint64_t> const seconds = longest_seconds();
  if(!seconds)
    throw exception(TROV_404, "No streams available");
  // A length beyond what microseconds hold is kept at the largest one.
  uint64_t const length = *seconds >= purge_time_unset / us_per_second
                            ? purge_time_unset - 1
                            : *seconds * us_per_second;
  if(length < begin)
    throw exception(TROV_404, "Nothing to purge");
  return purge_range_t{0, length - begin};
}

uint64_t purge_ticks(uint64_t us, uint32_t timescale)
{
  // (us * timescale + 500000) / 1000000 exactly: the quotient and the
  // remainder of us scale apart, the latter within 64 bits.
  uint64_t const whole = us / us_per_second;
  uint64_t const part = (us % us_per_second * timescale + us_per_second / 2) / us_per_second;
  uint128_t const product = mul128(whole, timescale);
  if(product.high_ != 0 || product.low_ > largest_stored_time - part)
    return largest_stored_time;
  return product.low_ + part;
}

uint32_t purge_segment_of(uint64_t ticks, uint32_t timescale, uint32_t segment_seconds)
{
  uint64_t const span = uint64_t(segment_seconds) * timescale;
  if(span == 0)
    return 0;
  return static_cast<uint32_t>(ticks / span);
}

std::optional<uint64_t> purge_archive_end(uint64_t length_seconds, uint32_t keep_seconds,
                                          uint32_t segment_seconds, uint32_t writing_segment)
{
  if(length_seconds <= keep_seconds || segment_seconds == 0)
    return std::nullopt;
  uint64_t const end =
    std::min((length_seconds - keep_seconds) / segment_seconds * segment_seconds,
             uint64_t(writing_segment) * segment_seconds);
  if(end == 0)
    return std::nullopt;
  if(end > purge_time_unset / us_per_second)
    return purge_time_unset - 1;
  return end * us_per_second;
}

} // namespace trov
