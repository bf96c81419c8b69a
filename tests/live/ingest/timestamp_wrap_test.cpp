// The wrap correction of pushed MPEG-TS times against stored stream ends:
// the cases around the quarters of the 33-bit clock, the rounding of
// timescales finer and coarser than 90 kHz, and 64-bit extremes. Expected
// offsets and texts were computed with arbitrary-precision integers.

#include "live/ingest/timestamp_wrap.h"

#include "core/mp4_exception.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace trov_test {
namespace {

// The largest stream end a row can hold. Converting it to 90 kHz multiplies it by up to 90000
// before any division, so these rows fail if the arithmetic is cut to 64 bits.
constexpr uint64_t u64_max = UINT64_MAX;
// One turn of the clock: 8589934592 ticks, about 95443.7 s at 90 kHz.
constexpr uint64_t wrap = uint64_t(1) << 33;

// The name and track id set here reappear as "cam (2)" in each expected text, so they have to
// change together with those.
trov::stream_row_t stream_of(uint64_t duration, uint32_t timescale)
{
  trov::stream_row_t stream;
  stream.name_ = "cam";
  stream.track_id_ = 2;
  stream.duration_ = duration;
  stream.timescale_ = timescale;
  return stream;
}

// The closing line, which is expected even when no wrap was fixed. It ends without a newline,
// unlike the fix lines put before it.
std::string tail(uint64_t duration, uint32_t timescale, uint64_t fragment_time,
                 std::string const& offset)
{
  return "stream cam (2) with duration " + std::to_string(duration) + "/" +
         std::to_string(timescale) + " fragment_time=" +
         std::to_string(fragment_time) + " + offset=" + offset;
}

struct wrap_case_t
{
  char const* what;
  uint64_t fragment_time;
  // End of the stored stream, in units of `timescale` like the two times around it; only the fix
  // texts speak in 90 kHz ticks.
  uint64_t duration;
  uint32_t timescale;
  // Whole wraps converted to `timescale` and rounded down after multiplying. In the 10 MHz row ten
  // wraps are 85899345920 ticks, giving 9544371768888; ten times the rounded single wrap would
  // give 9544371768880.
  uint64_t offset;
  /// The lines before the closing one; empty when no wrap was fixed.
  char const* fix;
};

// The quarters decide the fixes. 71583 s is 6442470000 ticks, just above three quarters of the
// clock (6442450944), so with a stream 1000 ticks past the wrap it counts as late and gets offset
// 0. In the other direction, 24000 s is 2160000000 ticks, just above the first quarter
// (2147483648), so a stream one tick short of its next wrap is not moved on.
wrap_case_t const wrap_cases[] = {
  {"continues without a wrap", 900000, 900000, 90000, 0, ""},
  {"stored past one wrap, next segment after it", 1000, wrap + 1000, 90000, wrap, ""},
  {"a late segment from before the wrap", 71583ull * 90000, wrap + 1000, 90000, 0,
   "fixing premature overflow in cam (2); estimated 90kHz clock 8589935592 is off "
   "by 1000 from overflow, (fragment_time=6442470000/90000Hz)\n"},
  {"stream at 95000 s, segment at 10 s", 900000, 95000ull * 90000, 90000, wrap,
   "fixing missed overflow in cam (2); estimated 90kHz clock 8550000000 is off by "
   "39934592 from overflow, (fragment_time=900000/90000Hz)\n"},
  {"one tick before the wrap", 0, wrap - 1, 90000, wrap,
   "fixing missed overflow in cam (2); estimated 90kHz clock 8589934591 is off by "
   "1 from overflow, (fragment_time=0/90000Hz)\n"},
  {"exactly at the wrap", 5, wrap, 90000, wrap, ""},
  {"last tick of the clock continued", wrap - 1, wrap - 1, 90000, 0, ""},
  {"48 kHz adds one 90 kHz tick, no wrap", 480000, 480000, 48000, 0, ""},
  {"48 kHz past one wrap", 48000, 4581346449, 48000, 4581298449, ""},
  {"48 kHz just before the wrap", 48000, 4581250449, 48000, 4581298449,
   "fixing missed overflow in cam (2); estimated 90kHz clock 8589844591 is off by "
   "90001 from overflow, (fragment_time=48000/48000Hz)\n"},
  {"10 MHz rounds the end up one tick", 50000000, 9540000000000, 10000000,
   9544371768888,
   "fixing missed overflow in cam (2); estimated 90kHz clock 85860000000 is off by "
   "39345920 from overflow, (fragment_time=50000000/10000000Hz)\n"},
  {"empty stream", 0, 0, 90000, 0, ""},
  {"64-bit end, late fragment", 24000ull * 90000, u64_max, 90000,
   18446744065119617024ull, ""},
  {"64-bit end in 1 Hz: clock beyond 64 bits", 100000, u64_max, 1,
   18446744073709456172ull, ""},
  {"64-bit end in the largest timescale", 5, u64_max, UINT32_MAX,
   18446744069414584320ull, ""},
};

class timestamp_wrap_test : public ::testing::TestWithParam<wrap_case_t> {};

TEST_P(timestamp_wrap_test, offset_and_diagnostics)
{
  wrap_case_t const& c = GetParam();
  trov::stream_row_t const stream = stream_of(c.duration, c.timescale);
  std::ostringstream text;
  EXPECT_EQ(trov::get_timestamp_wrap_offset(c.fragment_time, stream, &text), c.offset);
  // Comparing the whole text also proves that rows with an empty `fix` log no correction.
  EXPECT_EQ(text.str(), std::string(c.fix) + tail(c.duration, c.timescale, c.fragment_time,
                                                  std::to_string(c.offset)));
  // Without a text stream the offset is the same.
  EXPECT_EQ(trov::get_timestamp_wrap_offset(c.fragment_time, stream, nullptr), c.offset);
}

INSTANTIATE_TEST_SUITE_P(cases, timestamp_wrap_test, ::testing::ValuesIn(wrap_cases));

TEST(timestamp_wrap, offsets_beyond_64_bits_are_refused)
{
  struct
  {
    uint64_t fragment_time;
    // Both streams end just short of a wrap and both fragments lie in the first quarter, so one
    // more wrap is added. That makes the offset exactly 2^64 in either timescale, one more than
    // fits.
    uint32_t timescale;
  } const cases[] = {{5, 90000}, {1, 1}};
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.timescale);
    expect_failure([&] {
      trov::get_timestamp_wrap_offset(c.fragment_time, stream_of(u64_max, c.timescale),
                                      nullptr);
    }, TROV_400, "Timestamp offset out of range for stream cam (2)");
  }
}

// The timescale divides when a duration is converted to 90 kHz, so zero must end in an error that
// names the stream.
TEST(timestamp_wrap, timescale_zero_is_refused)
{
  expect_failure([] { trov::get_timestamp_wrap_offset(0, stream_of(1000, 0), nullptr); },
                 TROV_415, "Stream cam (2) has timescale 0");
}

} // namespace
} // namespace trov_test
