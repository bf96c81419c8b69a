#include "live/ingest/timestamp_wrap.h"

#include "core/mp4_exception.h"

#include <limits>
#include <string>

namespace trov {

namespace {

__extension__ using wide_t = unsigned __int128;

constexpr uint64_t ts_clock_rate = 90000;
// A quarter and three quarters of the 33-bit range.
constexpr uint64_t wrap_low_quarter = uint64_t(1) << 31;
constexpr uint64_t wrap_high_quarter = 3 * (uint64_t(1) << 31);
// The same in whole seconds: 2^31 and 3 * 2^31 ticks of 90 kHz.
constexpr uint64_t low_quarter_seconds = 23860;
constexpr uint64_t high_quarter_seconds = 71582;

// value * to / from, truncated, without an intermediate overflow.
wide_t rescale_wide(wide_t value, uint64_t to, uint64_t from)
{
  return value / from * to + value % from * to / from;
}

// Decimal text of a value that may pass 64 bits.
std::string wide_decimal(wide_t value)
{
  std::string digits;
  do
  {
    digits.insert(digits.begin(), char('0' + int(value % 10)));
    value /= 10;
  } while(value != 0);
  return digits;
}

void note_wrap_fix(std::ostream* diagnostics, char const* kind,
                   stream_row_t const& stream, wide_t clock, uint64_t off_by,
                   uint64_t fragment_time)
{
  if(diagnostics == nullptr)
    return;
  *diagnostics << "fixing " << kind << " overflow in " << stream.name_ << " ("
               << stream.track_id_ << ")" << "; estimated 90kHz clock "
               << wide_decimal(clock) << " is off by "
               << off_by << " from overflow, (fragment_time=" << fragment_time
               << "/" << stream.timescale_ << "Hz)" << '\n';
}

} // namespace

uint64_t get_timestamp_wrap_offset(uint64_t fragment_time,
                                   stream_row_t const& stream,
                                   std::ostream* diagnostics)
{
  uint64_t const timescale = stream.timescale_;
  if(timescale == 0)
    throw exception(TROV_415, "Stream " + stream.name_ + " (" +
                                std::to_string(stream.track_id_) +
                                ") has timescale 0");

  // The stored end on the 90 kHz clock; a finer timescale rounds up one
  // tick so that the end is not placed before itself.
  wide_t const end = wide_t(stream.duration_) + (timescale > ts_clock_rate ? 1 : 0);
  wide_t const clock = rescale_wide(end, ts_clock_rate, timescale);
  wide_t wraps = clock / ts_clock_wrap;
  uint64_t const in_wrap = static_cast<uint64_t>(clock % ts_clock_wrap);

  wide_t const scaled_time = fragment_time;
  if(wraps > 0 && in_wrap < wrap_low_quarter &&
     scaled_time > wide_t(timescale) * high_quarter_seconds)
  {
    --wraps;
    note_wrap_fix(diagnostics, "premature", stream, clock, in_wrap, fragment_time);
  }
  if(in_wrap > wrap_high_quarter &&
     scaled_time < wide_t(timescale) * low_quarter_seconds)
  {
    ++wraps;
    note_wrap_fix(diagnostics, "missed", stream, clock, ts_clock_wrap - in_wrap,
                  fragment_time);
  }

  // A coarser timescale rounds up one tick for the same reason.
  wide_t const shift = wraps * ts_clock_wrap + (timescale < ts_clock_rate ? 1 : 0);
  wide_t const offset = rescale_wide(shift, timescale, ts_clock_rate);
  if(offset > std::numeric_limits<uint64_t>::max())
    throw exception(TROV_400, "Timestamp offset out of range for stream " +
                                stream.name_ + " (" +
                                std::to_string(stream.track_id_) + ")");

  if(diagnostics != nullptr)
    *diagnostics << "stream " << stream.name_ << " (" << stream.track_id_ << ")"
                 << " with duration " << stream.duration_ << "/" << timescale
                 << " fragment_time=" << fragment_time
                 << " + offset=" << static_cast<uint64_t>(offset);
  return static_cast<uint64_t>(offset);
}

} // namespace trov
