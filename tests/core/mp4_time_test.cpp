/*
 * Checks the conversions between microsecond counts and text: ISO 8601 and HTTP dates in both
 * directions, player offsets and clock times, and the digit readers they are built on. Small
 * wrappers turn a string into the pointer pair the readers take, and tables of rows give a text
 * with its value or its error. Failure rows pin the status and message, and expect_check also the
 * text of the condition that failed. Where a table would be too small, the C library's gmtime_r
 * and GNU date act as independent references. One test changes TZ for the whole process and has to
 * put it back before it ends.
 */
#include "core/mp4_time.h"

#include "core/mp4_exception.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using trov_test::thrown_by;
using trov_test::expect_check;
using trov_test::expect_failure;

// Times are counts of microseconds, so 90 * second is 90000000.
uint64_t const second = 1000000;

uint64_t iso(std::string const& text)
{
  // Starts at 1 so that a reader which returned 0 without storing it would fail the comparison
  // below.
  uint64_t out = 1;
  uint64_t const t =
    trov::from_iso8601(text.data(), text.data() + text.size(), out);
  EXPECT_EQ(out, t) << text;
  return t;
}

uint64_t rfc1123(std::string const& text)
{
  return trov::from_rfc1123(text.data(), text.data() + text.size());
}

/// read_time over the whole text; `used` receives the characters consumed.
uint64_t read_time(std::string const& text, uint32_t framerate,
                   std::size_t& used)
{
  char const* first = text.data();
  uint64_t const t = trov::read_time(first, text.data() + text.size(),
                                     framerate);
  // Skipped when read_time throws, so `used` then keeps what the caller had in it.
  used = static_cast<std::size_t>(first - text.data());
  return t;
}

TEST(to_iso8601, texts)
{
  struct row
  {
    uint64_t t;
    char const* text;
  };
  // The fraction is either absent or exactly six digits: 1500000 ends in 01.500000Z, while a whole
  // second has no point at all.
  row const rows[] = {
    {0, "1970-01-01T00:00:00Z"},
    {second + second / 2, "1970-01-01T00:00:01.500000Z"},
    {1, "1970-01-01T00:00:00.000001Z"},
    {784111777 * second, "1994-11-06T08:49:37Z"},
    {482196050 * second + 520000, "1985-04-12T23:20:50.520000Z"},
    {951782400 * second, "2000-02-29T00:00:00Z"},
    // Years past 9999 take more digits.
    {253402300800 * second, "10000-01-01T00:00:00Z"},
  };
  for(row const& r : rows)
    EXPECT_EQ(trov::to_iso8601(r.t), r.text);
  // The largest value still has a calendar date.
  EXPECT_NO_THROW(trov::to_iso8601(~0ull));
}

TEST(utc_calendar, agrees_with_the_c_library)
{
  // Every day from 1900 to 2500 (the leap rules of 1900, 2000, 2100 and
  // 2400 among them) at its first and last second, and a few far years.
  std::vector<int64_t> times;
  // Days count from 1970-01-01, so -25567 is 1900-01-01: 70 years of 365 days and 17 leap days.
  // Negative days matter here because division that rounds toward zero would put 1969-12-31 on the
  // wrong day.
  for(int64_t day = -25567; day != 193343; ++day)
  {
    times.push_back(day * 86400);
    times.push_back(day * 86400 + 86399);
  }
  // The last second of year 9999 and the first of 10000, the last whole second a 64-bit
  // microsecond count can hold, and 0001-01-01.
  for(int64_t const far : {253402300799ll, 253402300800ll, 18446744073709ll, -62135596800ll})
    times.push_back(far);
  for(int64_t const seconds : times)
  {
    std::time_t const t = static_cast<std::time_t>(seconds);
    std::tm expected{};
    // ASSERT ends the test at the first wrong time; with more than 400000 times, EXPECT could bury
    // that one in repeated failures.
    ASSERT_NE(gmtime_r(&t, &expected), nullptr) << seconds;
    trov::utc_calendar_t const got = trov::utc_calendar(seconds);
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. The year is widened first
    // so that the sum is made in 64 bits.
    ASSERT_EQ(got.year_, int64_t{expected.tm_year} + 1900) << seconds;
    ASSERT_EQ(got.month_, static_cast<uint32_t>(expected.tm_mon + 1)) << seconds;
    ASSERT_EQ(got.day_, static_cast<uint32_t>(expected.tm_mday)) << seconds;
    ASSERT_EQ(got.hour_, static_cast<uint32_t>(expected.tm_hour)) << seconds;
    ASSERT_EQ(got.minute_, static_cast<uint32_t>(expected.tm_min)) << seconds;
    ASSERT_EQ(got.second_, static_cast<uint32_t>(expected.tm_sec)) << seconds;
  }
}

// A thread that reads the time zone holds the C library's lock of it while
// it reads: with TZ naming a FIFO nobody writes yet, tzset() stays inside
// it. A date written meanwhile must not wait for that lock (each answer of
// a segment writes dates, and a worker preempted inside the lock would
// stop every other one).
TEST(to_iso8601, does_not_wait_for_the_c_librarys_time_zone_lock)
{
  char folder[] = "/tmp/quillon-tz-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string const fifo = std::string(folder) + "/zone";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  char const* const old = std::getenv("TZ");
  // Copied, because the setenv below may invalidate the string getenv returned.
  std::string const saved = old != nullptr ? old : "";
  // The leading ':' makes the C library take the rest as the path of a zone file.
  ASSERT_EQ(setenv("TZ", (":" + fifo).c_str(), 1), 0);

  // Opening a FIFO for reading blocks until a writer opens it, so this thread is held inside
  // tzset() until the test lets it go.
  std::thread reader([] { tzset(); });
  // The reader is inside the lock once it has opened the FIFO for reading:
  // only then does opening it for writing without blocking succeed.
  int writer = -1;
  // While no reader has the FIFO open, the non-blocking open fails with ENXIO. 5000 tries a
  // millisecond apart give the thread at least five seconds to get there.
  for(int i = 0; i != 5000 && writer < 0; ++i)
  {
    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if(writer < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Not an ASSERT: returning here would destroy a thread that has not been joined, which ends the
  // whole process.
  EXPECT_GE(writer, 0) << "the time zone was never read from " << fifo;

  // Runs on a thread of its own so that the wait below can time out; called directly, a blocked
  // conversion would hang the test.
  auto written = std::async(std::launch::async, [] { return trov::to_iso8601(784111777 * second); });
  bool const done = written.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(done) << "to_iso8601 waited for the time-zone lock";
  // Ends the reader's read (an empty zone file), which frees the lock.
  if(writer >= 0)
    ::close(writer);
  // The join has to follow the close: while the writer stays open the reader sees no end of file.
  // The result is fetched after that too, so a conversion that did wait for the lock can finish
  // and the test ends as a failure, not as a hang.
  reader.join();
  EXPECT_EQ(written.get(), "1994-11-06T08:49:37Z");

  if(old != nullptr)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // Loads the restored zone, so later tests in this process do not run with the one read from the
  // FIFO.
  tzset();
  ::unlink(fifo.c_str());
  ::rmdir(folder);
}

TEST(from_iso8601, forms_and_zones)
{
  struct row
  {
    char const* text;
    uint64_t t;
  };
  uint64_t const nine = 1577869200 * second; // 2020-01-01T09:00:00Z
  // An offset says how far local time is ahead of UTC, so it is subtracted: 10:00+01:00 and
  // 03:30-05:30 are both 09:00Z. Fraction digits past the sixth are cut, not rounded: .1234567
  // gives 123456 microseconds.
  row const rows[] = {
    {"2020-01-01T09:00:00Z", nine},
    {"2020-01-01T10:00:00+01:00", nine},
    {"2020-01-01T03:30:00-05:30", nine},
    {"2020-01-01T09:00:00", nine},      // no zone: UTC
    {"2020-01-01T09:00:00junk", nine},  // anything else: UTC
    {"2020-01-01T09:00:00:Z", nine},    // an optional ':' after the seconds
    {"2020-01-01", 1577836800 * second},
    {"2020-01-01+01:00", 1577836800 * second}, // no zone without 'T'
    {"2020-01-01T09:00:00.5Z", nine + 500000},
    {"2020-01-01T09:00:00.1234567Z", nine + 123456},
    {"2020-01-01T09:00:00.Z", nine},
    {"1970-01-01T00:00:00Z", 0},
    {"1970-01-01T01:00:00+01:00", 0},
    // Out-of-range fields carry over.
    {"2019-12-32T09:00:00Z", nine},
    {"2020-01-01T08:60:00Z", nine},
    // RFC 3339 section 5.8.
    {"1985-04-12T23:20:50.52Z", 482196050 * second + 520000},
    {"1996-12-19T16:39:57-08:00", 851042397 * second},
    // Leap seconds fold into the next minute.
    {"1990-12-31T23:59:60Z", 662688000 * second},
    {"1990-12-31T15:59:60-08:00", 662688000 * second},
  };
  for(row const& r : rows)
    EXPECT_EQ(iso(r.text), r.t) << r.text;
  EXPECT_EQ(iso("2020-01-01T10:00:00+01:00"), iso("2020-01-01T09:00:00Z"));
}

TEST(from_iso8601, malformed_digit_groups)
{
  struct row
  {
    char const* text;
    char const* message;
  };
  // A group takes the whole run of digits and is counted afterwards, so the error names the group
  // where the run began: "20200101" is a year of eight digits, and "090000" an hour of six. A null
  // message marks a row that must parse.
  row const rows[] = {
    {"20200101", "Expected exactly 4 digits for year"},
    {"20200101T090000Z", "Expected exactly 4 digits for year"},
    {"", "Expected exactly 4 digits for year"},
    {"202-01-01", "Expected exactly 4 digits for year"},
    {"2020-1-01", "Expected exactly 2 digits for month"},
    {"2020-01-1", "Expected exactly 2 digits for day"},
    {"2020-01-01T9:00:00Z", "Expected exactly 2 digits for hour"},
    {"2020-01-01T090000Z", "Expected exactly 2 digits for hour"},
    {"2020-01-01T", "Expected exactly 2 digits for hour"},
    {"2020-01-01T09:0:00Z", "Expected exactly 2 digits for minute"},
    {"2020-01-01T09:00:0Z", "Expected exactly 2 digits for second"},
    {"2020-01-01T09:00:00+1:00", "Expected exactly 2 digits for timezone hour"},
    {"2020-01-01T09:00:00+01:0", "Expected exactly 2 digits for timezone minute"},
    {"2020-01-01T09:00:00+01", "Expected exactly 2 digits for timezone minute"},
    // Digit groups end only at a non-digit.
    {"2020-01-01T10:00:00+0100", "Expected exactly 2 digits for timezone hour"},
    // RFC 3339 allows a lower-case 't' separator; xs:dateTime does not.
    {"1985-04-12t23:20:50Z", nullptr},
  };
  for(row const& r : rows)
  {
    // 482112000 is midnight of 1985-04-12; the 23:20:50 after the lower-case 't' (84050 s) is not
    // added.
    if(r.message == nullptr)
    {
      // Without 'T' the rest is ignored and the date alone is read.
      EXPECT_EQ(iso(r.text), 482112000 * second);
      continue;
    }
    expect_failure([&] { iso(r.text); }, TROV_415, r.message);
  }
  // Too many fraction digits fail a check with status 500, unlike the wrong digit counts above,
  // which give 415.
  expect_check([] { iso("2020-01-01T09:00:00.1234567890123456Z"); }, TROV_500,
               "digits < 16", "trov::read_decimal_fraction");
}

// The sign is tested after the zone is applied: 00:30 on 1970-01-01 at +01:00 is 23:30 UTC of the
// day before and is refused, though its own date is in 1970. Zero itself is accepted, as the table
// of forms shows.
TEST(from_iso8601, times_before_1970_are_refused)
{
  // RFC 3339 section 5.8: a date before 1970 has no time value.
  for(char const* text : {"1937-01-01T12:00:27.87+00:20",
                          "1969-12-31T23:59:59Z", "1970-01-01T00:30:00+01:00",
                          "0000-01-01"})
    expect_check([&] { iso(text); }, TROV_415, "seconds >= 0",
                 "trov::from_iso8601");
}

// The length must be 29 and the fields are taken from their places, so what stands between them
// may be anything. A changed weekday, separator or zone therefore gives the same time, and the
// zone is taken as GMT whatever it says.
TEST(from_rfc1123, http_dates)
{
  // RFC 7231 section 7.1.1.1, IMF-fixdate.
  EXPECT_EQ(rfc1123("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777 * second);
  EXPECT_EQ(rfc1123("Sun, 06 Nov 1994 08:49:37 GMT"),
            iso("1994-11-06T08:49:37Z"));
  // The weekday, separators and zone are not examined.
  EXPECT_EQ(rfc1123("Xyz; 06 Nov 1994 08:49:37 UTC"), 784111777 * second);
  EXPECT_EQ(rfc1123("Sun,_06_Nov_1994_08:49:37_GMT"), 784111777 * second);
  EXPECT_EQ(rfc1123("Thu, 01 Jan 1970 00:00:00 GMT"), 0u);
  EXPECT_EQ(rfc1123("Fri, 31 Dec 9999 23:59:59 GMT"),
            253402300799 * second);
}

TEST(from_rfc1123, malformed_dates)
{
  // Month names match by exact case, so "nov" and "NOV" are as unknown as "Now".
  for(char const* text : {"sun, 06 nov 1994 08:49:37 GMT",
                          "Sun, 06 NOV 1994 08:49:37 GMT",
                          "Sun, 06 Now 1994 08:49:37 GMT"})
    expect_check([&] { rfc1123(text); }, TROV_500, "month < 12",
                 "trov::from_rfc1123");

  // The obsolete forms of RFC 7231 have other lengths.
  for(char const* text : {"Sunday, 06-Nov-94 08:49:37 GMT",
                          "Sun Nov  6 08:49:37 1994", "",
                          "Sun, 06 Nov 1994 08:49:37 GMT "})
    expect_check([&] { rfc1123(text); }, TROV_500,
                 "std::distance(first, last) == 29", "trov::from_rfc1123");

  // These texts are padded with spaces to keep the 29 characters, so they pass the length check
  // and fail on the digits of one field.
  expect_failure([] { rfc1123("Sun,  6 Nov 1994 08:49:37 GMT"); }, TROV_415,
               "Expected exactly 2 digits for day");
  expect_failure([] { rfc1123("Sun, 06 Nov  994 08:49:37 GMT"); }, TROV_415,
               "Expected exactly 4 digits for year");
  expect_failure([] { rfc1123("Sun, 06 Nov 1994 8:49:37  GMT"); }, TROV_415,
               "Expected exactly 2 digits for hour");
  // A well-formed date, refused because its time is negative.
  expect_check([] { rfc1123("Wed, 01 Jan 1969 00:00:00 GMT"); }, TROV_415,
               "seconds >= 0", "trov::from_rfc1123");
}

/// The output of a command, without its trailing newline.
std::string run(std::string const& command)
{
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if(pipe == nullptr)
    return out;
  char buffer[256];
  // A line longer than the buffer arrives in pieces, which are joined again here.
  while(std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
    out += buffer;
  // The exit status is dropped, so a command that failed shows itself through its missing or
  // different output.
  pclose(pipe);
  while(!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

TEST(time_texts, agree_with_gnu_date)
{
  // "-d @0" is a GNU form; a date command without it does not print 1970, and the test has nothing
  // to compare with.
  if(run("LC_ALL=C date -u -d @0 +%Y") != "1970")
    QUILLON_SKIP_WITHOUT_PEER("GNU date is not available");

  // A fixed seed gives the same times in every run, so a failure can be repeated.
  std::mt19937_64 rng(1994);
  for(int i = 0; i != 20; ++i)
  {
    // Up to year 2500, and a few far beyond 9999.
    uint64_t const limit = i < 17 ? 16725225600ull : 3000000000000ull;
    uint64_t const seconds = rng() % limit;
    // Even rounds use whole seconds and odd ones a random fraction, so both shapes of the text are
    // compared.
    uint64_t const micros = i % 2 ? rng() % second : 0;
    std::string const at = " -d @" + std::to_string(seconds) + " ";

    // Stays empty for whole seconds, because to_iso8601 then writes no fraction; otherwise the six
    // digits are padded with zeros, 42 giving ".000042".
    char fraction[16] = "";
    if(micros != 0)
      std::snprintf(fraction, sizeof(fraction), ".%06u",
                    static_cast<unsigned>(micros));
    std::string const expected =
      run("LC_ALL=C date -u" + at + "+%Y-%m-%dT%H:%M:%S") + fraction + "Z";
    EXPECT_EQ(trov::to_iso8601(seconds * second + micros), expected);

    if(seconds < 253402300800ull) // the readers take four-digit years
    {
      EXPECT_EQ(iso(expected), seconds * second + micros) << expected;
      std::string const http =
        run("LC_ALL=C date -u" + at + "'+%a, %d %b %Y %H:%M:%S GMT'");
      // An HTTP date has no fraction, so the microseconds are not part of the expected value.
      EXPECT_EQ(rfc1123(http), seconds * second) << http;
    }
  }
}

TEST(read_time, offsets_and_clock_times)
{
  struct row
  {
    char const* text;
    uint64_t t;
  };
  // A lone number is in seconds, and the suffix 'm' makes it minutes: 0.25m is 15 s. What follows
  // 'T' is read by the same rules, so "1970-01-02T10" is one day and ten seconds, not ten o'clock.
  // In a span, a year counts as 31556926 s and a month as 2629743 s, and month and day count from
  // 1: "0000-02-03" is one month and two days.
  row const rows[] = {
    {"90", 90 * second},
    {"1:30", 90 * second},
    {"1:00:00", 3600 * second},
    {"100:00:00", 360000 * second},
    {"1.5", 1500000},
    {"1,5", 1500000},
    {"1.5s", 1500000},
    {"1.5m", 90 * second},
    {"0.25m", 15 * second},
    {"1:30.5", 90500000},
    {"00:00:10.000Z", 10 * second},
    {"12Z", 12 * second},
    {"9.009", 9009000},
    {"0.1234567", 123456},
    {"1970-01-02T00:00:00Z", 86400 * second},
    {"1970-01-02T10", 86410 * second},
    {"2020-01-01T09:00:00Z", 1577869200 * second},
    {"2020-01-01T00:00:01.5", 1577836801500000},
    // A date before 1970 is a span of years.
    {"0001-01-01T00:00:00", 31556926 * second},
    {"0000-02-03T00:00:10", (2629743 + 2 * 86400 + 10) * second},
  };
  for(row const& r : rows)
    EXPECT_EQ(trov::read_time_ntbs(r.text), r.t) << r.text;
}

TEST(read_time, the_cursor_stops_after_the_last_character_used)
{
  struct row
  {
    char const* text;
    uint64_t t;
    std::size_t used;
  };
  // Stopping early is no error here; the caller decides what may follow, such as the '-' of
  // "10-20". A 'Z' after the time is used up, and so is a ':' after the seconds with no frame
  // count behind it.
  row const rows[] = {
    {"10s", 10 * second, 2},           // no fraction: the suffix stays
    {"1.5sxyz", 1500000, 4},
    {"1.5mZ", 90 * second, 5},
    {"10,20", 10200000, 5},            // a comma is a decimal separator
    {"10-20", 10 * second, 2},
    {"00:01.000 -->", second, 9},
    {"1:30:45:", 5445 * second, 8},
  };
  for(row const& r : rows)
  {
    std::size_t used = 0;
    EXPECT_EQ(read_time(r.text, 25, used), r.t) << r.text;
    EXPECT_EQ(used, r.used) << r.text;
  }
}

TEST(read_time, frame_counts)
{
  std::size_t used = 0;
  // The fourth group counts frames: 12 frames at 25 per second are 480000 microseconds.
  EXPECT_EQ(read_time("00:00:01:12", 25, used), 1480000u);
  EXPECT_EQ(used, 11u);
  // 29 / 30 of a second is 966666.67 microseconds, and the rest is cut off.
  EXPECT_EQ(read_time("01:00:00:29", 30, used), 3600 * second + 966666);
  // A rate of 0 stands for no rate, which a text with a frame count cannot do without.
  expect_check([&] { read_time("00:00:01:12", 0, used); }, TROV_500,
               "framerate", "No framerate defined");
  // Frames run from 0 to the rate less one, so frame 25 at 25 per second is refused rather than
  // carried into the next second.
  expect_check([&] { read_time("00:00:01:25", 25, used); }, TROV_500,
               "fraction < rate", "trov::read_rate_fraction");
}

TEST(read_time, malformed_texts)
{
  expect_failure([] { trov::read_time_ntbs(""); }, TROV_PARSE_ERROR,
               "missing time specifier");
  expect_failure([] { trov::read_time_ntbs("2020-01-01T"); }, TROV_PARSE_ERROR,
               "missing time specifier");

  // read_time_ntbs demands that the whole text is used. A suffix is read after a fraction, so
  // "10s" leaves its 's' behind and fails here, while "1.5s" is accepted.
  expect_check([] { trov::read_time_ntbs("10s"); }, TROV_500, "c_str == end",
               "trov::read_time_ntbs");
  expect_check([] { trov::read_time_ntbs("1:30 "); }, TROV_500,
               "c_str == end", "trov::read_time_ntbs");
  // A suffix belongs to a single number; after a clock time the unit is already settled by the
  // groups.
  expect_check([] { trov::read_time_ntbs("1:30.5s"); }, TROV_500,
               "is_scalar_offset", "Invalid time suffix 's'");
  expect_check([] { trov::read_time_ntbs("1:30.5m"); }, TROV_500,
               "is_scalar_offset", "Invalid time suffix 'm'");
  // Any ':' in the text makes it a clock time.
  expect_check([] { trov::read_time_ntbs("1.5s:"); }, TROV_500,
               "is_scalar_offset", "Invalid time suffix 's'");
  // The first group needs at least one digit, so ".5" has to be written "0.5".
  expect_check([] { trov::read_time_ntbs("abc"); }, TROV_500, "digits",
               "Invalid hour spec");
  expect_check([] { trov::read_time_ntbs(".5"); }, TROV_500, "digits",
               "Invalid hour spec");
  // The 'T' further on makes the text a date, and the 'x' stands where that 'T' should be.
  expect_check([] { trov::read_time_ntbs("2020-01-01xT10"); }, TROV_500,
               "*first == 'T'", "trov::read_time");
  expect_check([] { trov::read_time_ntbs("1.1234567890123456"); }, TROV_500,
               "digits < 16", "trov::read_decimal_fraction");

  struct row
  {
    char const* text;
    char const* message;
  };
  // The first group of a clock time may have any number of digits ("100:00:00" is valid), but the
  // groups after it have exactly two.
  row const rows[] = {
    {"19700102T00:00:00", "Expected exactly 4 digits for year"},
    {"T10", "Expected exactly 4 digits for year"},
    {"1970-1-02T10", "Expected exactly 2 digits for month"},
    {"1970-01-2T10", "Expected exactly 2 digits for day"},
    {"1:5", "Expected exactly 2 digits for minute"},
    {"1:", "Expected exactly 2 digits for minute"},
    {"1:30:5", "Expected exactly 2 digits for second"},
    {"1:300", "Expected exactly 2 digits for minute"},
  };
  for(row const& r : rows)
    expect_failure([&] { trov::read_time_ntbs(r.text); }, TROV_415, r.message);
}

TEST(read_time, a_failure_leaves_the_cursor_where_reading_stopped)
{
  std::string const text = "1:30.5s";
  char const* first = text.data();
  expect_check([&] { trov::read_time(first, text.data() + text.size(), 0); },
               TROV_500, "is_scalar_offset", "Invalid time suffix 's'");
  // "1:30.5" is six characters, so the cursor rests on the 's'. A caller that wants to try another
  // reading after a failure has to keep its own copy of the start.
  EXPECT_EQ(first, text.data() + 6);
}

TEST(read_decimal_fraction, scales_to_microseconds)
{
  struct row
  {
    char const* text;
    uint64_t micros;
    std::size_t used;
  };
  // Digits are tenths, hundredths and so on, so "5" is 500000 and "000001" is 1. Those past the
  // sixth are used up but add nothing, and a text without a leading digit gives 0 and leaves the
  // cursor alone.
  row const rows[] = {
    {"1234567", 123456, 7}, {"5", 500000, 1},     {"", 0, 0},
    {"x", 0, 0},            {"000001", 1, 6},     {"999999999999999", 999999, 15},
    {"25s", 250000, 2},
  };
  for(row const& r : rows)
  {
    std::string const text = r.text;
    char const* first = text.data();
    EXPECT_EQ(trov::read_decimal_fraction(first, text.data() + text.size()),
              r.micros)
      << r.text;
    EXPECT_EQ(static_cast<std::size_t>(first - text.data()), r.used);
  }
  // Sixteen digits are refused even though the last ten could not change the result.
  std::string const sixteen = "1234567890123456";
  char const* first = sixteen.data();
  expect_check(
    [&] { trov::read_decimal_fraction(first, sixteen.data() + 16); },
    TROV_500, "digits < 16", "trov::read_decimal_fraction");
}

TEST(time_texts, decimal_seconds_and_clock_texts)
{
  // Trailing zeros go, and the point with them when nothing is left after it.
  EXPECT_EQ(trov::to_decimal_seconds(2000000), "2");
  EXPECT_EQ(trov::to_decimal_seconds(1500000), "1.5");
  EXPECT_EQ(trov::to_decimal_seconds(1000001), "1.000001");
  EXPECT_EQ(trov::to_decimal_seconds(2002000), "2.002");
  EXPECT_EQ(trov::to_decimal_seconds(0), "0");
  EXPECT_EQ(trov::to_decimal_seconds(~0ull), "18446744073709.551615");

  uint64_t const t = 3723004005; // 1 h 2 min 3 s 4 ms 5 us
  EXPECT_EQ(trov::format_time_hms(t), "01:02:03.004005");
  EXPECT_EQ(trov::format_time_hms(0), "00:00:00.000000");
  // Hours are not folded into days: 360000 s is 100 hours and takes a third digit.
  EXPECT_EQ(trov::format_time_hms(360000 * second + 999999),
            "100:00:00.999999");

  uint32_t h, m, s, ms, us;
  trov::split_microseconds(t, h, m, s, ms, us);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(m, 2u);
  EXPECT_EQ(s, 3u);
  EXPECT_EQ(ms, 4u);
  EXPECT_EQ(us, 5u);
}

TEST(read_exact_digits, consumes_every_digit)
{
  std::string const text = "12345x";
  char const* first = text.data();
  char const* const last = text.data() + text.size();
  // The last argument serves the error message; any name would read the same digits.
  EXPECT_EQ(trov::read_exact_digits(first, last, 5, "year"), 12345u);
  EXPECT_EQ(*first, 'x');

  first = text.data();
  expect_failure([&] { trov::read_exact_digits(first, last, 4, "year"); },
               TROV_415, "Expected exactly 4 digits for year");
  EXPECT_EQ(*first, 'x'); // all five digits were consumed

  // Above 4294967295, so it needs the 64-bit reader.
  std::string const big = "123456789012";
  first = big.data();
  EXPECT_EQ(trov::read_exact_digits_u64(first, big.data() + big.size(), 12,
                                        "second"),
            123456789012u);
  first = big.data();
  expect_failure(
    [&] {
      trov::read_exact_digits_u64(first, big.data() + big.size(), 13,
                                  "second");
    },
    TROV_415, "Expected exactly 13 digits for second");

  // The 7 shows that the value is set to 0 when there are no digits, and not left as it was.
  uint64_t value = 7;
  first = last - 1;
  EXPECT_EQ(trov::read_digits_u64(first, last, value), 0u);
  EXPECT_EQ(value, 0u);
}

TEST(get_current_time_us, is_the_wall_clock_in_whole_milliseconds)
{
  // Taken on both sides of the call, so the result can be bounded without knowing the exact time.
  uint64_t const before = static_cast<uint64_t>(std::time(nullptr));
  uint64_t const now = trov::get_current_time_us();
  uint64_t const after = static_cast<uint64_t>(std::time(nullptr));
  // The unit is microseconds but the clock is read in milliseconds, so the last three digits are
  // 0.
  EXPECT_EQ(now % 1000, 0u);
  // time() may read a coarser clock that lags by a few milliseconds.
  EXPECT_GE(now / second + 1, before);
  EXPECT_LE(now / second, after + 1);
}

} // namespace
