// HDS times within 24-day eras: the origin of a time, timelines whose runs
// are split where they cross into the next era, and the bootstrap that
// marks the return to the era's start as a timestamp discontinuity.
#include "smooth_hds/hds_time_era.h"

#include "core/mp4_exception.h"
#include "smooth_hds/hds_bootstrap_builder.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace trov;

constexpr uint64_t era = hds_era_ms;
constexpr uint64_t lead = hds_era_lead_ms;
// 2026-12-18T00:00:00Z in milliseconds since 1970.
constexpr uint64_t today = 1797552000000;

fragment_timelines_t one_timeline(std::vector<fragment_run_t> const& runs)
{
  fragment_timeline_t timeline;
  timeline.timescale_ = 1000;
  for(fragment_run_t const& run : runs)
  {
    timeline.times_.push_back(run);
    timeline.size_ += run.repeat_ + 1;
  }
  fragment_timelines_t timelines;
  timelines.timelines_.push_back(timeline);
  return timelines;
}

TEST(hds_time_era, origins_lie_on_multiples_of_24_days_a_lead_before_each_era)
{
  struct row_t
  {
    uint64_t time;
    uint64_t origin;
  };
  row_t const rows[] = {
    {0, 0},
    {lead, 0},
    {era + lead - 1, 0},
    {era + lead, era},
    {2 * era + lead - 1, era},
    // 866 eras since 1970, the last beginning on 2026-11-27.
    {today, 1795737600000},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.time);
    uint64_t const origin = hds_era_origin(row.time);
    EXPECT_EQ(origin % era, 0u);
    EXPECT_EQ(origin, row.origin);
    EXPECT_GE(row.time - origin, row.time < era ? 0 : lead);
    EXPECT_LT(row.time - origin, era + lead);
  }
  // Counted from its origin, any time of today fits a signed 32-bit
  // timestamp with 20 hours to spare for the fragment it starts.
  for(uint64_t t = today; t < today + 2 * era; t += 3600000)
    EXPECT_LT(t - hds_era_origin(t) + 72000000, uint64_t(std::numeric_limits<int32_t>::max()));
}

TEST(hds_time_era, timelines_are_split_where_they_cross_into_the_next_era)
{
  struct case_t
  {
    char const* name;
    std::vector<fragment_run_t> input;
    std::vector<fragment_run_t> expected;
  };
  case_t const cases[] = {
    {"a stored timeline is unchanged", {{0, 2000, 4}, {10000, 3000, 0}},
     {{0, 2000, 4}, {10000, 3000, 0}}},
    {"a run across the era's end: two runs, the second from the next origin",
     {{era + lead - 3000, 2000, 3}},
     {{era + lead - 3000, 2000, 1}, {lead + 1000, 2000, 1}}},
    {"a fragment that starts before the end keeps its era",
     {{era + lead - 1, 2000, 1}}, {{era + lead - 1, 2000, 0}, {lead + 1999, 2000, 0}}},
    {"today's window", {{today, 2000, 14}},
     {{today - hds_era_origin(today), 2000, 14}}},
    {"a gap and an open run count from the era of their start",
     {{era + lead, 0, 2}, {2 * era + lead + 5, 2000, std::numeric_limits<uint32_t>::max()}},
     {{lead, 0, 2}, {lead + 5, 2000, std::numeric_limits<uint32_t>::max()}}},
    {"a run over three eras",
     {{era - 1000, era / 2, 5}},
     {{era - 1000, era / 2, 0}, {era / 2 - 1000, era / 2, 1}, {era / 2 - 1000, era / 2, 1},
      {era / 2 - 1000, era / 2, 0}}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    fragment_timelines_t const folded = hds_timelines_in_eras(one_timeline(c.input));
    ASSERT_EQ(folded.timelines_.size(), 1u);
    EXPECT_EQ(folded.timelines_[0].times_, c.expected);
    EXPECT_EQ(folded.timelines_[0].size_, one_timeline(c.input).timelines_[0].size_);
  }
}

TEST(hds_time_era, a_fragment_of_an_era_or_longer_is_refused)
{
  trov_test::expect_failure_containing(
    [] { hds_timelines_in_eras(one_timeline({{0, era, 0}})); }, TROV_500,
    "HDS fragment duration 2073600000 ms is not shorter than an era");
}

// Across an era's end the bootstrap keeps numbering and marks the jump
// back with a timestamp discontinuity carrying where the last era ended.
TEST(hds_time_era, the_bootstrap_marks_the_new_era_as_a_timestamp_discontinuity)
{
  abst_t const abst = abst_create(
    hds_timelines_in_eras(one_timeline({{era + lead - 3000, 2000, 3}})), true, false);
  std::vector<fragment_run_entry_t> const& entries = abst.fragment_run_tables_.at(0).entries_;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first_fragment_, 1u);
  EXPECT_EQ(entries[0].first_fragment_timestamp_, era + lead - 3000);
  EXPECT_EQ(entries[0].fragment_duration_, 2000u);
  EXPECT_EQ(entries[1].first_fragment_, 3u);
  EXPECT_EQ(entries[1].first_fragment_timestamp_, era + lead + 1000);
  EXPECT_EQ(entries[1].fragment_duration_, 0u);
  EXPECT_EQ(entries[1].discontinuity_indicator_, 2u);
  EXPECT_EQ(entries[2].first_fragment_, 3u);
  EXPECT_EQ(entries[2].first_fragment_timestamp_, lead + 1000);
  EXPECT_EQ(entries[2].fragment_duration_, 2000u);
  // Live: the current time is the last fragment's start in the new era.
  EXPECT_EQ(abst.current_media_time_, lead + 3000);
  EXPECT_EQ(abst.version_, 4u);
}

} // namespace
