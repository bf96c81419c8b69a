/*
 * Checks the text form of a time given as ticks and timescale: a duration below a fixed point in
 * time, a UTC date from there on, with the original fraction in brackets.
 */
#include "mp4/scaled_time_string.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

using namespace trov;

namespace {

TEST(scaled_time_string, durations_below_2014_and_dates_from_then_on)
{
  EXPECT_EQ(scaled_time_to_string(90000, 90000), "00:00:01.000000(90000/90000)");
  EXPECT_EQ(scaled_time_to_string(1, 3), "00:00:00.333333(1/3)");
  // The first wall-clock time and the tick before it.
  EXPECT_EQ(scaled_time_to_string(1393677381000000, 1000000),
            "2014-03-01T12:36:21Z(1393677381000000/1000000)");
  // One microsecond less is still shown as hours: 1393677380 s is 387132 h, 36 min and 20 s.
  EXPECT_EQ(scaled_time_to_string(1393677380999999, 1000000),
            "387132:36:20.999999(1393677380999999/1000000)");
  // Above 32 bits without overflow.
  EXPECT_EQ(scaled_time_to_string(uint64_t(1700000000) * 90000, 90000),
            "2023-11-14T22:13:20Z(153000000000000/90000)");
}

} // namespace
