#ifndef QUILLON_CORE_MP4_TIME_H
#define QUILLON_CORE_MP4_TIME_H

#include <cstdint>
#include <string>

// Wall-clock times are unsigned 64-bit microseconds since
// 1970-01-01T00:00:00Z; durations and offsets use the same unit.

namespace trov {

/// 2014-03-01T12:36:21Z. Times from here on are taken as wall-clock
/// times; earlier ones as media times that start near zero (an encoder
/// that stamps from 0, an availability start left unset).
constexpr uint64_t first_wall_clock_time_us = 1393677381000000;

/// The current UTC time in microseconds, at millisecond resolution (always a
/// multiple of 1000).
uint64_t get_current_time_us();

/// A UTC calendar date and time of day, as gmtime_r breaks a time down.
struct utc_calendar_t
{
  int64_t year_ = 1970;
  uint32_t month_ = 1; // 1 to 12
  uint32_t day_ = 1;   // 1 to 31
  uint32_t hour_ = 0;
  uint32_t minute_ = 0;
  uint32_t second_ = 0;
};

/// The UTC calendar time of `seconds` since 1970-01-01T00:00:00Z (before
/// it when negative), worked out by arithmetic: the C library's breakdown
/// takes a lock of the whole process on every call (that of its time zone,
/// even for UTC), and a thread preempted while holding it stops every
/// other thread that writes a date until it runs again.
utc_calendar_t utc_calendar(int64_t seconds);

/// The xs:dateTime text YYYY-MM-DDTHH:MM:SSZ of a time value, with "." and
/// six fraction digits before the Z when the microsecond part is not zero.
/// The year has at least four digits.
std::string to_iso8601(uint64_t t);

/// Reads an xs:dateTime from [first, last): YYYY[-]MM[-]DD, then optionally
/// 'T', HH[:]MM[:]SS[:], a '.' fraction and a zone ('Z', +HH[:]MM or
/// -HH[:]MM; anything else means UTC). Without 'T' the time is midnight UTC.
/// Stores the time value in `t` and returns it. Digit groups of the wrong
/// length throw TROV_415 "Expected exactly <n> digits for <field>"; a time
/// before 1970 fails the parse check "seconds >= 0" (TROV_415).
uint64_t from_iso8601(char const* first, char const* last, uint64_t& t);

/// Reads the HTTP date of exactly 29 characters
/// ("Sun, 06 Nov 1994 08:49:37 GMT"). Another length fails the check
/// "std::distance(first, last) == 29"; an unknown month name (matched case
/// sensitively) fails the check "month < 12"; the weekday, separators and
/// zone text are not examined. A time before 1970 fails the parse check
/// "seconds >= 0" (TROV_415).
uint64_t from_rfc1123(char const* first, char const* last);

/// Reads a time or offset written by people and advances `first` past the
/// characters used, returning microseconds:
/// - an optional date YYYY[-]MM[-]DD and 'T' (when the text has a 'T');
/// - a number of seconds, or m:ss, or h:mm:ss;
/// - then a ',' or '.' fraction, optionally followed by the suffix 's' or
///   'm' (minutes: the whole value times 60; only in a text without ':'),
///   or ':' and a frame number below `framerate` (frames per second, 0 for
///   none);
/// - an optional 'Z'.
/// An empty text throws TROV_PARSE_ERROR "missing time specifier"; the other
/// failures are the checks "digits", "*first == 'T'", "is_scalar_offset",
/// "framerate", "fraction < rate" and the digit-group errors of
/// read_exact_digits. On failure `first` stays where reading stopped.
uint64_t read_time(char const*& first, char const* last, uint32_t framerate);

/// read_time() of a whole zero-terminated text with no frame rate; text left
/// unread fails the check "c_str == end".
uint64_t read_time_ntbs(char const* c_str);

/// The microseconds of the digits after a decimal point at `first` (all
/// consecutive digits are consumed; none gives 0). More than 6 digits are
/// truncated; 16 or more fail the check "digits < 16".
uint64_t read_decimal_fraction(char const*& first, char const* last);

/// The microseconds of a frame number at `first` (all consecutive digits):
/// frame * 1000000 / rate. A frame number not below `rate` fails the check
/// "fraction < rate".
uint64_t read_rate_fraction(char const*& first, char const* last,
                            uint32_t rate);

/// The clock text HH:MM:SS.mmmuuu of a number of microseconds (hours take
/// more digits above 99).
std::string format_time_hms(uint64_t microseconds);

/// Splits microseconds into hours (microseconds / 3600000000), minutes,
/// seconds, milliseconds and the remaining microseconds.
void split_microseconds(uint64_t microseconds, uint32_t& hours,
                        uint32_t& minutes, uint32_t& seconds,
                        uint32_t& milliseconds, uint32_t& micros);

/// Seconds as decimal text: "2", "1.5", "1.000001" (the six-digit fraction
/// with its trailing zeros removed, only when it is not zero).
std::string to_decimal_seconds(uint64_t microseconds);

/// Consumes every consecutive decimal digit at `first` into `value` (64-bit,
/// wrapping) and returns the number of digits.
uint32_t read_digits_u64(char const*& first, char const* last, uint64_t& value);

/// Consumes every consecutive decimal digit at `first`; when their number is
/// not `n`, throws TROV_415 "Expected exactly <n> digits for <field>".
uint32_t read_exact_digits(char const*& first, char const* last, uint32_t n,
                           char const* field);

/// read_exact_digits() with a 64-bit value.
uint64_t read_exact_digits_u64(char const*& first, char const* last,
                               uint32_t n, char const* field);

} // namespace trov

#endif
