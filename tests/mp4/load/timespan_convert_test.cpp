/*
 * Exercises convert_timescale, which carries a pair of tick values from a source timescale to a
 * target one and rounds both ends up. One test walks a table of spans and prints the failing row;
 * the other requires a TROV_500 failure whose text names the condition that did not hold.
 */
#include "mp4/load/timespan_convert.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <vector>

using namespace trov;
using trov_test::expect_check;

namespace {

TEST(timespan_convert, rounds_each_end_up_to_a_whole_target_tick)
{
  struct case_t
  {
    time_span_t span;
    uint32_t src;
    uint32_t dst;
    time_span_t expected;
  };
  // UINT64_MAX is a marker for an unlimited end and is not scaled: {5, open} from 3 to 2 gives
  // 10/3, rounded up to 4, and the end stays open. An ordinary pair such as {89, 91} from 90000 to
  // 1000 is 0.99 and 1.01, so it becomes {1, 2}.
  uint64_t const open = UINT64_MAX;
  uint64_t const big = uint64_t(1) << 40;
  for(case_t const& c : std::vector<case_t>{
        {{1, 2}, 3, 2, {1, 2}},
        {{0, 90000}, 90000, 1000, {0, 1000}},
        {{1, 90001}, 90000, 1000, {1, 1001}},
        {{89, 91}, 90000, 1000, {1, 2}},
        {{24576, 49152}, 12288, 48000, {96000, 192000}},
        {{1, 3}, 1000, 48000, {48, 144}},
        {{5, open}, 3, 2, {4, open}},
        {{open, open}, 3, 2, {open, open}},
        {{big * 3, big * 3 + 1}, 3, 2, {big * 2, big * 2 + 1}},
        {{7, 7}, 10000000, 10000000, {7, 7}}})
  {
    EXPECT_EQ(convert_timescale(c.span, c.src, c.dst), c.expected)
      << c.span.first << "," << c.span.second << " " << c.src << "->" << c.dst;
  }
}

TEST(timespan_convert, refuses_zero_timescales_and_overflow)
{
  expect_check([] { convert_timescale(time_span_t(0, 1), 0, 1000); }, TROV_500,
               "src_timescale", "trov::convert_timescale");
  expect_check([] { convert_timescale(time_span_t(0, 1), 1000, 0); }, TROV_500,
               "dst_timescale", "trov::convert_timescale");
  // A start that does not fit 64 bits in the target timescale.
  expect_check([] { convert_timescale(time_span_t(UINT64_MAX - 1, UINT64_MAX), 1, 2); },
               TROV_500,
               "rescale_time(t0, src_timescale, dst_timescale, 0U) >= timespan.first",
               "trov::convert_timescale");
}

} // namespace
