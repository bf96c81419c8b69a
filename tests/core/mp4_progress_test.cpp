/*
 * Checks the progress line that progress_meter_t builds and hands to the callback in the process
 * context. Times are passed in as microseconds, so no test has to wait. The callback is a plain
 * function, so it finds the current fixture's list through a file-wide pointer, which the fixture
 * sets when it is built and clears when it is destroyed.
 */
#include "core/mp4_progress.h"

#include "core/mp4_process_context.h"
#include "core/mp4_time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct shown_t
{
  mp4_process_context_t* context;
  // A copy of the text, so the record stays valid whatever the meter does with its buffer after
  // the call.
  std::string text;
  bool final;
};

std::vector<shown_t>* shown = nullptr;

void record_progress(mp4_process_context_t* context, char const* text,
                     bool final)
{
  shown->push_back({ context, text, final });
}

constexpr uint64_t start = 1700000000000000; // microseconds since 1970
constexpr uint64_t second = 1000000;

class progress_meter_test : public ::testing::Test
{
protected:
  progress_meter_test()
  {
    shown = &shown_;
    context_.log_level_ = trov::log_level_info;
    context_.progress_callback_ = &record_progress;
  }

  ~progress_meter_test() override { shown = nullptr; }

  // The bar of a percentage and bar length.
  static std::string bar(char const* percentage, std::size_t filled)
  {
    // `percentage` comes padded to three characters. The bar has 58 cells besides the arrow head,
    // so `filled` must not exceed 58 or the unsigned subtraction wraps. The whole text is 3 + 2 +
    // 58 + 1 + 1 = 65 characters.
    return std::string(percentage) + "%[" + std::string(filled, '=') + ">" +
           std::string(58 - filled, ' ') + "]";
  }

  // The meter reads only the level and the progress callback, so a bare
  // context serves: no life of a context (and no io) is needed for it.
  mp4_process_context_t context_{};
  std::vector<shown_t> shown_;
};

} // namespace

TEST_F(progress_meter_test, quarter_after_two_seconds)
{
  trov::progress_meter_t meter(context_, 200, start);
  // 50 of 200 is 25%, and a quarter of 58 cells is 14.5, cut to 14.
  meter.update(50, false, start + 2 * second);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].context, &context_);
  EXPECT_EQ(shown_[0].text, bar(" 25", 14));
  EXPECT_EQ(shown_[0].text.size(), 65u);
  EXPECT_FALSE(shown_[0].final);
}

TEST_F(progress_meter_test, position_beyond_the_total_shows_a_full_bar)
{
  trov::progress_meter_t meter(context_, 200, start);
  meter.update(1000, true, start + 5 * second);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, bar("100", 58));
  EXPECT_TRUE(shown_[0].final);
}

TEST_F(progress_meter_test, same_percentage_only_when_forced)
{
  trov::progress_meter_t meter(context_, 1000, start);
  meter.update(500, false, start + 2 * second);
  // 505 of 1000 is 50.5%, which is cut to the 50 already shown. The flag in the next update
  // overrides that and reaches the callback as `final`.
  meter.update(505, false, start + 3 * second); // still 50%
  EXPECT_EQ(shown_.size(), 1u);
  meter.update(505, true, start + 3 * second);
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1].text, bar(" 50", 29));
  EXPECT_TRUE(shown_[1].final);
  meter.update(510, false, start + 4 * second);
  EXPECT_EQ(shown_.size(), 3u);
}

TEST_F(progress_meter_test, nothing_within_the_first_second)
{
  trov::progress_meter_t meter(context_, 100, start);
  // Even the flag does not override the first second. Exactly one second after the start is late
  // enough, as the last update shows.
  meter.update(50, true, start + 999999);
  meter.update(100, true, start + second - 1);
  EXPECT_TRUE(shown_.empty());
  // The percentage was not taken as shown: the same one appears later.
  meter.update(100, false, start + second);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, bar("100", 58));
}

TEST_F(progress_meter_test, rate_from_the_byte_count)
{
  trov::progress_meter_t meter(context_, 200, start);
  meter.set_bytes(5000000);
  // The rate is bytes over the time since the start: 5000000 in 2 seconds is 2500000 per second,
  // shown as 2500 KB with 1000 bytes each.
  meter.update(50, false, start + 2 * second);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, bar(" 25", 14) + " 2500 KB/s");

  // Replaces the earlier count. 9999 bytes in one second are still shown in bytes.
  meter.set_bytes(9999);
  meter.update(100, false, start + 1 * second);
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1].text, bar(" 50", 29) + " 9999 bytes/s");
}

TEST_F(progress_meter_test, total_0_counts_as_1)
{
  trov::progress_meter_t meter(context_, 0, start);
  // Counting the total as 1 avoids a division by zero: position 0 gives 0% and position 1 gives
  // 100%.
  meter.update(0, false, start + 2 * second);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, bar("  0", 0));
  meter.update(1, false, start + 2 * second);
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1].text, bar("100", 58));
}

TEST_F(progress_meter_test, only_at_log_level_3_with_a_callback)
{
  // Levels above 3 are silent too, so the check is for equality and not for a minimum.
  for(int level : { 0, 2, 4, 5 })
  {
    context_.log_level_ = level;
    trov::progress_meter_t meter(context_, 100, start);
    meter.update(50, true, start + 2 * second);
  }
  EXPECT_TRUE(shown_.empty());

  context_.log_level_ = trov::log_level_info;
  context_.progress_callback_ = nullptr;
  trov::progress_meter_t meter(context_, 100, start);
  meter.update(50, true, start + 2 * second);
  EXPECT_TRUE(shown_.empty());
}

TEST_F(progress_meter_test, huge_totals_do_not_overflow)
{
  uint64_t const total = UINT64_MAX / 2;
  trov::progress_meter_t meter(context_, total, start);
  // Multiplying this position by 100 would exceed 64 bits. The division rounds down, so the result
  // is just under 25% and shows as 24. The bar still has 14 cells, where 24% of 58 would give 13,
  // so its length is not derived from the rounded percentage.
  meter.update(total / 4, false, start + 2 * second);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, bar(" 24", 14)); // just below a quarter
}

TEST_F(progress_meter_test, starts_at_the_current_time)
{
  uint64_t const before = trov::get_current_time_us();
  trov::progress_meter_t meter(context_, 100);
  // A clock reading before the start counts as no time at all.
  meter.update(40, true, before - 5 * second);
  EXPECT_TRUE(shown_.empty());
  meter.update(50, true, trov::get_current_time_us() + 2 * second);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, bar(" 50", 29));
}
