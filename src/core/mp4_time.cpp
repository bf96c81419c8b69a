/*
 * Converts between microseconds since 1970 and the texts that carry times: ISO 8601 and HTTP
 * dates, clock or offset texts and decimal seconds. The readers move a cursor through the text and
 * share a few digit readers, which consume a whole run of digits and leave the cursor just behind
 * it. Full dates then go through calendar_seconds, which relies on timegm, while writing a date
 * goes the other way through the pure arithmetic of utc_calendar. The one piece of state kept
 * between calls is the fixed clock value, read from the environment on the first request for the
 * current time.
 */
#include "core/mp4_time.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>

namespace trov {

namespace {

constexpr uint64_t micros_per_second = 1000000;

// The end test has to come first: the range need not be zero-terminated, so *first may not be read
// once the cursor has reached last.
bool at(char const* first, char const* last, char c)
{
  return first != last && *first == c;
}

// Without a match the cursor stays where it is, so an absent separator is no error here.
void skip_optional(char const*& first, char const* last, char c)
{
  if(at(first, last, c))
    ++first;
}

/// Seconds since 1970 of a UTC calendar time; out-of-range fields carry over
/// into the next larger unit. Negative before 1970.
int64_t calendar_seconds(uint32_t year, uint32_t month, uint32_t day,
                         uint32_t hour, uint32_t minute, uint32_t second)
{
  struct tm tm;
  // Clears the fields that are not set below, such as tm_isdst.
  std::memset(&tm, 0, sizeof(tm));
  // struct tm counts years from 1900 and months from 0. Month 0 thus becomes tm_mon -1, which
  // timegm turns into December of the year before.
  tm.tm_year = static_cast<int>(year) - 1900;
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  return static_cast<int64_t>(timegm(&tm));
}

char const* const month_names[12] = {"Jan", "Feb", "Mar", "Apr",
                                     "May", "Jun", "Jul", "Aug",
                                     "Sep", "Oct", "Nov", "Dec"};

// Gives 1 for n = 0. The result fits 64 bits up to n = 19; the callers here need 9 at most.
uint64_t power_of_ten(uint32_t n)
{
  uint64_t p = 1;
  while(n--)
    p *= 10;
  return p;
}

// QUILLON_TEST_CLOCK_US, a whole number of microseconds since the epoch
// (at millisecond resolution, as the clock itself), or 0 when unset or not
// such a number.
uint64_t fixed_test_clock_us()
{
  char const* const text = std::getenv("QUILLON_TEST_CLOCK_US");
  if(text == nullptr || *text == '\0')
    return 0;
  char* end = nullptr;
  unsigned long long const value = std::strtoull(text, &end, 10);
  // Trailing characters, or a text without digits, leave end on something other than the
  // terminator.
  if(*end != '\0')
    return 0;
  // Drops the part below a millisecond: 1234567 becomes 1234000. A value below 1000 becomes 0 and
  // so counts as unset.
  return value / 1000 * 1000;
}

} // namespace

uint64_t get_current_time_us()
{
  // Tests that compare whole documents fix the clock, so that the times an
  // answer carries come out the same on every run; an installation never
  // sets it. Read once: every process of a test server sees one value.
  static uint64_t const fixed_us = fixed_test_clock_us();
  if(fixed_us != 0)
    return fixed_us;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Cutting to milliseconds before scaling back is what makes the result a multiple of 1000.
  uint64_t const milliseconds =
    static_cast<uint64_t>(ts.tv_sec) * 1000 +
    static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  return milliseconds * 1000;
}

utc_calendar_t utc_calendar(int64_t seconds)
{
  constexpr int64_t seconds_per_day = 86400;
  int64_t days = seconds / seconds_per_day;
  int64_t of_day = seconds % seconds_per_day;
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder. For -1 the
  // day is 0 and the rest -1; the correction gives day -1 and second 86399, that is
  // 1969-12-31T23:59:59.
  if(of_day < 0)
  {
    of_day += seconds_per_day;
    --days;
  }
  // Days since 0000-03-01 in the proleptic Gregorian calendar, counted in
  // eras of 400 years (146,097 days each): starting the year in March puts
  // the leap day at its end.
  int64_t const shifted = days + 719468;
  // Rounds down for negative day counts too, which keeps of_era within 0 to 146096.
  int64_t const era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  auto const of_era = static_cast<uint32_t>(shifted - era * 146097);
  // Takes out the leap day of every 4 years, puts back the one that each century lacks, and keeps
  // the last day of the era in year 399 instead of 400. For 1970-01-01, shifted is 719468, era 4
  // and of_era 135080, so this gives (135080 - 92 + 3) / 365 = 369.
  uint32_t const year_of_era =
    (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  uint32_t const of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // From March on, each five months hold 153 days (31, 30, 31, 30, 31), so this linear formula
  // finds the month without a table. Day 306 of the year gives 1532 / 153 = 10, January.
  uint32_t const month_from_march = (5 * of_year + 2) / 153;

  utc_calendar_t calendar;
  calendar.day_ = of_year - (153 * month_from_march + 2) / 5 + 1;
  calendar.month_ = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year: 369 + 4 * 400 + 1 = 1970.
  calendar.year_ = static_cast<int64_t>(year_of_era) + era * 400 + (calendar.month_ <= 2 ? 1 : 0);
  calendar.hour_ = static_cast<uint32_t>(of_day / 3600);
  calendar.minute_ = static_cast<uint32_t>(of_day / 60 % 60);
  calendar.second_ = static_cast<uint32_t>(of_day % 60);
  return calendar;
}

namespace {

// `count` decimal digits of `value`, leading zeros kept.
char* put_digits(char* at, uint32_t value, int count)
{
  // Fills from the right, since the remainder yields the last digit first. Digits of value beyond
  // count are dropped, so callers must pass a value that fits.
  for(int i = count - 1; i >= 0; --i)
  {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + count;
}

} // namespace

// Written by hand: a live MPD sent again writes the time of each sending,
// and formatted printing cost more than the rest of it.
std::string to_iso8601(uint64_t t)
{
  utc_calendar_t const calendar =
    utc_calendar(static_cast<int64_t>(t / micros_per_second));
  uint32_t const micros = static_cast<uint32_t>(t % micros_per_second);

  char buffer[64];
  char* at = buffer;
  // put_digits would cut a longer year to its last four digits, and large 64-bit times do reach
  // years above 9999.
  if(calendar.year_ >= 0 && calendar.year_ <= 9999)
    at = put_digits(at, static_cast<uint32_t>(calendar.year_), 4);
  else
    at += std::snprintf(buffer, sizeof(buffer), "%04lld",
                        static_cast<long long>(calendar.year_));
  *at++ = '-';
  at = put_digits(at, calendar.month_, 2);
  *at++ = '-';
  at = put_digits(at, calendar.day_, 2);
  *at++ = 'T';
  at = put_digits(at, calendar.hour_, 2);
  *at++ = ':';
  at = put_digits(at, calendar.minute_, 2);
  *at++ = ':';
  at = put_digits(at, calendar.second_, 2);
  // The fraction keeps all six digits, trailing zeros included: 1500000 gives
  // 1970-01-01T00:00:01.500000Z.
  if(micros != 0)
  {
    *at++ = '.';
    at = put_digits(at, micros, 6);
  }
  *at++ = 'Z';
  return std::string(buffer, static_cast<std::size_t>(at - buffer));
}

// The cursor is a local copy, so the caller is not told where reading stopped, and text left after
// the zone is not examined. t is written only on success.
uint64_t from_iso8601(char const* first, char const* last, uint64_t& t)
{
  uint32_t const year = read_exact_digits(first, last, 4, "year");
  skip_optional(first, last, '-');
  uint32_t const month = read_exact_digits(first, last, 2, "month");
  skip_optional(first, last, '-');
  uint32_t const day = read_exact_digits(first, last, 2, "day");

  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  uint64_t fraction = 0;
  int64_t zone = 0;
  if(at(first, last, 'T'))
  {
    ++first;
    hour = read_exact_digits(first, last, 2, "hour");
    skip_optional(first, last, ':');
    minute = read_exact_digits(first, last, 2, "minute");
    skip_optional(first, last, ':');
    second = read_exact_digits(first, last, 2, "second");
    skip_optional(first, last, ':');
    if(at(first, last, '.'))
    {
      ++first;
      fraction = read_decimal_fraction(first, last);
    }
    if(at(first, last, '+') || at(first, last, '-'))
    {
      bool const east = *first++ == '+';
      uint32_t const zone_hour =
        read_exact_digits(first, last, 2, "timezone hour");
      skip_optional(first, last, ':');
      uint32_t const zone_minute =
        read_exact_digits(first, last, 2, "timezone minute");
      int64_t const offset = (int64_t{zone_hour} * 60 + zone_minute) * 60;
      // The text gives local time, so a zone east of UTC is subtracted: 12:00:00+01:00 has zone
      // -3600 and means 11:00:00Z.
      zone = east ? -offset : offset;
    }
    // 'Z', anything else or nothing: UTC.
  }

  int64_t const seconds =
    calendar_seconds(year, month, day, hour, minute, second) + zone;
  // A time before 1970 has no time value.
  TROV_PARSE_ASSERT(seconds >= 0);
  t = static_cast<uint64_t>(seconds) * micros_per_second + fraction;
  return t;
}

uint64_t from_rfc1123(char const* first, char const* last)
{
  // The fixed offsets below (day at 5, month at 8, year at 12) and the memcmp of three bytes
  // depend on this length.
  TROV_ASSERT(std::distance(first, last) == 29);

  char const* p = first + 5;
  uint32_t const day = read_exact_digits(p, last, 2, "day");

  uint32_t month = 0;
  while(month < 12 && std::memcmp(first + 8, month_names[month], 3) != 0)
    ++month;
  TROV_ASSERT(month < 12);

  p = first + 12;
  uint32_t const year = read_exact_digits(p, last, 4, "year");
  ++p;
  uint32_t const hour = read_exact_digits(p, last, 2, "hour");
  skip_optional(p, last, ':');
  uint32_t const minute = read_exact_digits(p, last, 2, "minute");
  skip_optional(p, last, ':');
  uint32_t const second = read_exact_digits(p, last, 2, "second");

  // month is an index into month_names here, hence the + 1.
  int64_t const seconds =
    calendar_seconds(year, month + 1, day, hour, minute, second);
  // A time before 1970 has no time value.
  TROV_PARSE_ASSERT(seconds >= 0);
  return static_cast<uint64_t>(seconds) * micros_per_second;
}

uint64_t read_time(char const*& first, char const* last, uint32_t framerate)
{
  // Suffixes are for plain offsets ("1.5s", "2.5m"), not for clock times.
  bool const is_scalar_offset = std::find(first, last, ':') == last;

  // Sums are taken modulo 2^64: a date before 1970 or a month or day of 00
  // contributes a negative span, which a later time may make up for.
  uint64_t result = 0;

  // Any 'T' in the text marks a date before it; without one, reading starts at the number.
  char const* const date_end = std::find(first, last, 'T');
  if(date_end != last)
  {
    uint32_t const year = read_exact_digits(first, date_end, 4, "year");
    skip_optional(first, date_end, '-');
    uint32_t const month = read_exact_digits(first, date_end, 2, "month");
    skip_optional(first, date_end, '-');
    uint32_t const day = read_exact_digits(first, date_end, 2, "day");
    uint64_t seconds;
    // Years before 1970 count as a span built from average year and month lengths, not as a
    // calendar date. 0000-01-01T contributes 0, so the time behind it acts as a plain offset.
    if(year >= 1970)
      seconds = static_cast<uint64_t>(calendar_seconds(year, month, day, 0, 0, 0));
    else
      seconds = uint64_t{year} * 31556926 + (uint64_t{month} - 1) * 2629743 +
                (uint64_t{day} - 1) * 86400;
    result = seconds * micros_per_second;
    // first never passes date_end, which holds the 'T'.
    TROV_ASSERT(*first == 'T');
    ++first;
  }

  if(first == last)
    throw exception(TROV_PARSE_ERROR, "missing time specifier");

  // Each ':' group multiplies what was read so far by 60, so the first number may be seconds,
  // minutes or hours: 1:02:03 goes 1, 62, 3723. Only the first number may have any count of
  // digits.
  uint64_t number = 0;
  uint32_t const digits = read_digits_u64(first, last, number);
  TROV_ASSERT_WHERE(TROV_500, digits, "Invalid hour spec");
  if(at(first, last, ':'))
  {
    ++first;
    number = number * 60 + read_exact_digits(first, last, 2, "minute");
    if(at(first, last, ':'))
    {
      ++first;
      number = number * 60 + read_exact_digits(first, last, 2, "second");
    }
  }
  result += number * micros_per_second;
  if(first == last)
    return result;

  if(*first == ',' || *first == '.')
  {
    ++first;
    result += read_decimal_fraction(first, last);
    if(at(first, last, 's'))
    {
      TROV_ASSERT_WHERE(TROV_500, is_scalar_offset, "Invalid time suffix 's'");
      ++first;
    }
    else if(at(first, last, 'm'))
    {
      TROV_ASSERT_WHERE(TROV_500, is_scalar_offset, "Invalid time suffix 'm'");
      ++first;
      // The fraction is already in result, so it is scaled too: 2.5m is 2500000 * 60 = 150000000.
      result *= 60;
    }
  }
  else if(*first == ':')
  {
    TROV_ASSERT_WHERE(TROV_500, framerate, "No framerate defined");
    ++first;
    result += read_rate_fraction(first, last, framerate);
  }

  skip_optional(first, last, 'Z');
  return result;
}

// The end is taken before read_time moves c_str, so comparing the two shows whether the whole text
// was used. The frame rate of 0 makes a frame number fail.
uint64_t read_time_ntbs(char const* c_str)
{
  char const* const end = c_str + std::strlen(c_str);
  uint64_t const result = read_time(c_str, end, 0);
  TROV_ASSERT(c_str == end);
  return result;
}

uint64_t read_decimal_fraction(char const*& first, char const* last)
{
  uint64_t value = 0;
  uint32_t const digits = read_digits_u64(first, last, value);
  // Fifteen digits fit 64 bits, so value cannot have wrapped.
  TROV_ASSERT(digits < 16);
  // Scales by the digits written: "5" is 500000 and "05" is 50000, while "1234567" is cut to
  // 123456 below.
  if(digits <= 6)
    return value * power_of_ten(6 - digits);
  return value / power_of_ten(digits - 6);
}

uint64_t read_rate_fraction(char const*& first, char const* last,
                            uint32_t rate)
{
  uint64_t fraction = 0;
  read_digits_u64(first, last, fraction);
  // Also rejects a rate of 0 before the division, and keeps the product below within 64 bits. The
  // result is rounded down: frame 1 at 30 is 33333.
  TROV_ASSERT(fraction < rate);
  return fraction * micros_per_second / rate;
}

// Each remainder feeds the next smaller unit: 3723004005 splits into 1 h, 2 min, 3 s, 4 ms and 5
// us.
void split_microseconds(uint64_t microseconds, uint32_t& hours,
                        uint32_t& minutes, uint32_t& seconds,
                        uint32_t& milliseconds, uint32_t& micros)
{
  hours = static_cast<uint32_t>(microseconds / 3600000000u);
  uint64_t rest = microseconds % 3600000000u;
  minutes = static_cast<uint32_t>(rest / 60000000u);
  rest %= 60000000u;
  seconds = static_cast<uint32_t>(rest / 1000000u);
  rest %= 1000000u;
  milliseconds = static_cast<uint32_t>(rest / 1000u);
  micros = static_cast<uint32_t>(rest % 1000u);
}

std::string format_time_hms(uint64_t microseconds)
{
  uint32_t hours, minutes, seconds, milliseconds, micros;
  split_microseconds(microseconds, hours, minutes, seconds, milliseconds,
                     micros);
  char buffer[64];
  // Milliseconds and microseconds are padded to three digits each and together form one six-digit
  // fraction, as in 01:02:03.004005.
  int const n = std::snprintf(buffer, sizeof(buffer), "%02u:%02u:%02u.%03u%03u",
                              hours, minutes, seconds, milliseconds, micros);
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string to_decimal_seconds(uint64_t microseconds)
{
  std::string text = to_decimal_u64(microseconds / micros_per_second);
  uint32_t fraction = static_cast<uint32_t>(microseconds % micros_per_second);
  if(fraction != 0)
  {
    char digits[16];
    // The padding keeps leading zeros, without which 1000001 would read as 1.1 instead of
    // 1.000001.
    std::snprintf(digits, sizeof(digits), "%06u", fraction);
    std::size_t length = 6;
    // Needs no lower bound, because a fraction other than 0 has a digit that stops it.
    while(digits[length - 1] == '0')
      --length;
    text += '.';
    text.append(digits, length);
  }
  return text;
}

// Does not report overflow, so callers that need an exact value must limit the digit count. With
// no digit at first, value is 0 and the cursor stays.
uint32_t read_digits_u64(char const*& first, char const* last, uint64_t& value)
{
  value = 0;
  uint32_t digits = 0;
  while(first != last && *first >= '0' && *first <= '9')
  {
    value = value * 10 + static_cast<uint64_t>(*first - '0');
    ++first;
    ++digits;
  }
  return digits;
}

uint64_t read_exact_digits_u64(char const*& first, char const* last,
                               uint32_t n, char const* field)
{
  uint64_t value = 0;
  uint32_t const digits = read_digits_u64(first, last, value);
  // A longer run fails just as a shorter one does, and the cursor is already behind the run when
  // this throws.
  if(digits != n)
    throw exception(TROV_415, "Expected exactly " + to_decimal_u32(n) +
                                " digits for " + field);
  return value;
}

uint32_t read_exact_digits(char const*& first, char const* last, uint32_t n,
                           char const* field)
{
  // The narrowing loses nothing for up to 9 digits; the callers here ask for 2 or 4.
  return static_cast<uint32_t>(read_exact_digits_u64(first, last, n, field));
}

} // namespace trov
