/*
 * Builds fragment timelines from small runs and compares the runs, sizes and sequence numbers that
 * come out of building, querying, rescaling and trimming. A run {t, d, r} stands for r + 1
 * fragments of length d starting at t, so {0, 2, 2} covers 0 to 6. Inputs mostly pass through
 * make_timeline, which adds fragment by fragment, so expected values have to be in the merged form
 * the append rule yields. The later tests apply the same trimming to lists of timelines, where a
 * whole timeline can disappear.
 */
#include "mp4/fragment_timeline.h"

#include "mp4/fragment_timeline_util.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace trov;
using namespace trov_test;
using trov_test::expect_check;

namespace {


// Gives every timeline timescale 1 and first sequence number 0. An empty entry stays in the list
// as an empty timeline, which the clamp_begin cases rely on.
fragment_timelines_t make_list(std::vector<runs_t> const& timelines)
{
  fragment_timelines_t list;
  for(runs_t const& runs : timelines)
    list.timelines_.push_back(make_timeline(runs));
  return list;
}

TEST(fragment_timeline, from_boundaries_appends_maximal_runs)
{
  // Five boundaries make four fragments: three of length 2 starting at 0, then 6 to 7, whose
  // length 1 needs a second run.
  fragment_timeline_t const timeline({0, 2, 4, 6, 7}, 1000);
  EXPECT_EQ(timeline.timescale_, 1000u);
  EXPECT_EQ(timeline.times_, (runs_t{{0, 2, 2}, {6, 1, 0}}));
  EXPECT_EQ(timeline.size(), 4u);
  EXPECT_EQ(timeline.max_duration_, 2u);
  EXPECT_EQ(timeline.first_sequence_number_, 0u);
  EXPECT_EQ(timeline.get_start_time(), 0u);
  EXPECT_EQ(timeline.get_end_time(), 7u);

  // A lone boundary closes no fragment, so the timeline is empty but still has its timescale.
  // Asking it for a start or end is a failed check, not a 0.
  fragment_timeline_t const one({5}, 90000);
  EXPECT_TRUE(one.empty());
  EXPECT_EQ(one.timescale_, 90000u);
  expect_check([&] { one.get_start_time(); }, TROV_500, "!times_.empty()",
               "trov::fragment_timeline_t::get_start_time");
  expect_check([&] { one.get_end_time(); }, TROV_500, "!times_.empty()",
               "trov::fragment_timeline_t::get_end_time");
}

TEST(fragment_timeline, duplicate_boundaries_make_a_zero_length_fragment_of_their_own)
{
  // Repeated boundaries are the caller's to avoid (the segmenter drops
  // them); the timeline keeps every fragment it is given, in a run of its
  // own, so that nothing is lost silently.
  fragment_timeline_t const timeline({0, 2, 2, 4}, 1);
  // Both fragments of length 2 would fit in one run, but the zero-length one lies between them and
  // the append rule joins neighbours only.
  EXPECT_EQ(timeline.times_, (runs_t{{0, 2, 0}, {2, 0, 0}, {2, 2, 0}}));
  EXPECT_EQ(timeline.size(), 3u);
  // Time 2 ends or starts all three fragments and is still listed once.
  EXPECT_EQ(timeline.get_boundaries(), (std::vector<uint64_t>{0, 2, 4}));
}

TEST(fragment_timeline, gap_between_runs_shows_both_ends)
{
  fragment_timeline_t const timeline = make_timeline({{0, 2, 1}, {10, 3, 0}});
  // The first run ends at 4 and the second starts at 10, so both are listed; where runs touch, the
  // shared time appears once.
  EXPECT_EQ(timeline.get_boundaries(), (std::vector<uint64_t>{0, 2, 4, 10, 13}));
  // An empty timeline yields the single boundary 0, not an empty vector.
  EXPECT_EQ(fragment_timeline_t().get_boundaries(), std::vector<uint64_t>{0});
}

TEST(fragment_timeline, the_last_fragment_begins_inside_its_run)
{
  // The last start is t + r * d of the last run: 10 + 2 * 3 = 16.
  EXPECT_EQ(make_timeline({{0, 2, 1}, {10, 3, 2}}).get_last_start_time(), 16u);
  EXPECT_EQ(make_timeline({{0, 2, 1}, {10, 3, 0}}).get_last_start_time(), 10u);
  EXPECT_EQ(make_timeline({{5, 2, 3}}).get_last_start_time(), 11u);
}

TEST(fragment_timeline, is_fixed_duration)
{
  struct case_t
  {
    runs_t runs;
    bool fixed;
  };
  // The last fragment alone may have another length. {12, 1, 1} holds two fragments of 1, so one
  // that is not last differs and the answer is false.
  for(case_t const& c : std::vector<case_t>{
        {{}, true},
        {{{0, 2, 5}}, true},
        {{{0, 2, 5}, {12, 1, 0}}, true},
        {{{0, 2, 5}, {12, 1, 1}}, false},
        {{{0, 2, 0}, {2, 1, 0}, {3, 2, 0}}, false}})
  {
    fragment_timeline_t timeline;
    // Set directly instead of through add(), so the runs stay exactly as the case lists them.
    timeline.times_ = c.runs;
    EXPECT_EQ(timeline.is_fixed_duration(), c.fixed) << c.runs.size();
  }
}

TEST(fragment_timeline, rescale)
{
  fragment_timeline_t timeline = make_timeline({{0, 1001, 2}}, 30000);
  timeline.first_sequence_number_ = 7;
  timeline.rescale(1000);
  EXPECT_EQ(timeline.timescale_, 1000u);
  // Boundaries are rescaled and durations taken from their differences. 0, 1001, 2002, 3003 at
  // 30000 become 0, 33, 66, 100 at 1000, so the third fragment gets 34; rescaling the duration by
  // itself would give 3 * 33 = 99 and drift.
  EXPECT_EQ(timeline.times_, (runs_t{{0, 33, 1}, {66, 34, 0}}));
  EXPECT_EQ(timeline.size(), 3u);
  EXPECT_EQ(timeline.max_duration_, 34u);
  EXPECT_EQ(timeline.first_sequence_number_, 7u);

  // The same timescale leaves everything, max_duration_ included, alone.
  fragment_timeline_t same = make_timeline({{0, 4, 1}}, 1000);
  // No fragment is 99 long, so recomputing the maximum would show up as 4.
  same.max_duration_ = 99;
  same.rescale(1000);
  EXPECT_EQ(same.max_duration_, 99u);
  EXPECT_EQ(same.times_, (runs_t{{0, 4, 1}}));

  // Beyond 32 bits without overflow.
  uint64_t const big = uint64_t(1) << 40;
  // 2^40 * 90000 / 10000000 is 9895604649.98, rounded down to the start expected below.
  fragment_timeline_t large = make_timeline({{big, 10000000, 0}}, 10000000);
  large.rescale(90000);
  EXPECT_EQ(large.get_start_time(), 9895604649u);
  EXPECT_EQ(large.times_.front().d_, 90000u);

  // A zero timescale is refused, not divided by.
  fragment_timeline_t zero = make_timeline({{0, 4, 1}}, 0);
  EXPECT_THROW(zero.rescale(1000), exception);
}

TEST(fragment_timeline, remove_front_and_back)
{
  struct case_t
  {
    uint64_t n;
    runs_t front;
    uint64_t first_sequence_number;
    runs_t back;
  };
  // Six fragments, starting at 0, 2, 4, 6, 7 and 10.
  runs_t const runs{{0, 2, 2}, {6, 1, 0}, {7, 3, 1}};
  // Removing one from the front moves the first run to t = 2 and lowers its repeat count; removing
  // three uses that run up. Asking for 100 empties the timeline and advances the sequence number
  // by the 6 that existed.
  for(case_t const& c : std::vector<case_t>{
        {0, runs, 0, runs},
        {1, {{2, 2, 1}, {6, 1, 0}, {7, 3, 1}}, 1, {{0, 2, 2}, {6, 1, 0}, {7, 3, 0}}},
        {3, {{6, 1, 0}, {7, 3, 1}}, 3, {{0, 2, 2}}},
        {4, {{7, 3, 1}}, 4, {{0, 2, 1}}},
        {6, {}, 6, {}},
        {100, {}, 6, {}}})
  {
    fragment_timeline_t front = make_timeline(runs);
    front.remove_front(c.n);
    EXPECT_EQ(front.times_, c.front) << c.n;
    EXPECT_EQ(front.first_sequence_number_, c.first_sequence_number) << c.n;
    EXPECT_EQ(front.size(), c.n >= 6 ? 0 : 6 - c.n) << c.n;

    fragment_timeline_t back = make_timeline(runs);
    back.remove_back(c.n);
    EXPECT_EQ(back.times_, c.back) << c.n;
    // Dropping from the back leaves the number of the first fragment as it was.
    EXPECT_EQ(back.first_sequence_number_, 0u);
    EXPECT_EQ(back.size(), c.n >= 6 ? 0 : 6 - c.n) << c.n;
  }
}

TEST(fragment_timelines, rescale_and_duration)
{
  fragment_timelines_t list;
  list.timelines_.push_back(make_timeline({{0, 2, 1}}, 1));
  list.timelines_.push_back(make_timeline({{10, 2000, 0}}, 1000));
  list.rescale(1000);
  EXPECT_EQ(list.timelines_[0].times_, (runs_t{{0, 2000, 1}}));
  EXPECT_EQ(list.timelines_[1].times_, (runs_t{{10, 2000, 0}}));
  // 4000 is the length of the first timeline, 2 * 2000; the 2000 of the second is not added to it.
  EXPECT_EQ(list.get_duration(), 4000u);

  fragment_timelines_t empties;
  // Timelines without fragments count as 0 here, although get_start_time would fail its check on
  // them.
  empties.timelines_.resize(3);
  EXPECT_EQ(empties.get_duration(), 0u);
}

TEST(fragment_timelines, clamp_begin)
{
  struct case_t
  {
    char const* name;
    std::vector<runs_t> list;
    uint64_t time;
    std::vector<runs_t> expected;
    // Since make_list starts at 0, this is the number of fragments dropped from the front of each
    // timeline that remains.
    std::vector<uint64_t> first_sequence_numbers;
  };
  // Fragments ending at or before the time go: at 4 the fragment 2 to 4 is dropped, at 5 the
  // fragment 4 to 6 stays whole. With two timelines, one that ends exactly at the time is kept
  // untouched, and one that ends earlier is removed.
  for(case_t const& c : std::vector<case_t>{
        {"at a fragment end drops it", {{{0, 2, 4}}}, 4, {{{4, 2, 2}}}, {2}},
        {"inside a run", {{{0, 2, 4}}}, 5, {{{4, 2, 2}}}, {2}},
        {"before the start", {{{10, 2, 1}}}, 3, {{{10, 2, 1}}}, {0}},
        {"at the first timeline's end keeps it",
         {{{0, 2, 1}}, {{10, 2, 1}}}, 4, {{{0, 2, 1}}, {{10, 2, 1}}}, {0, 0}},
        {"between timelines", {{{0, 2, 1}}, {{10, 2, 1}}}, 6, {{{10, 2, 1}}}, {0}},
        {"runs consumed whole", {{{0, 2, 1}, {4, 1, 2}}}, 6, {{{6, 1, 0}}}, {4}},
        {"past every end", {{{0, 2, 1}}, {{10, 2, 1}}}, 20, {}, {}},
        {"one empty timeline stays", {{}}, 5, {{}}, {0}},
        {"several empty timelines go", {{}, {}}, 5, {}, {}},
        {"empty timelines are passed over", {{}, {{0, 2, 2}}}, 2, {{{2, 2, 1}}}, {1}}})
  {
    fragment_timelines_t list = make_list(c.list);
    list.clamp_begin(c.time);
    // Has to stop the test on a mismatch, because the loop indexes both lists by the expected
    // size.
    ASSERT_EQ(list.timelines_.size(), c.expected.size()) << c.name;
    for(std::size_t i = 0; i != c.expected.size(); ++i)
    {
      EXPECT_EQ(list.timelines_[i].times_, c.expected[i]) << c.name;
      EXPECT_EQ(list.timelines_[i].first_sequence_number_,
                c.first_sequence_numbers[i])
        << c.name;
    }
  }
}

TEST(fragment_timelines, clamp_end_and_remove_end)
{
  // The second timeline runs from 10 to 16. An end of 16 removes nothing, while 15 falls inside
  // the fragment 14 to 16, which goes as a whole.
  fragment_timelines_t list = make_list({{{0, 2, 1}}, {{10, 2, 2}}});
  list.clamp_end(16);
  EXPECT_EQ(list.timelines_.back().times_, (runs_t{{10, 2, 2}}));
  list.clamp_end(15);
  EXPECT_EQ(list.timelines_.back().times_, (runs_t{{10, 2, 1}}));

  // An end inside an earlier fragment: one fragment is dropped, then the
  // check fails.
  expect_check([&] { list.clamp_end(11); }, TROV_500,
               "timelines_.back().get_end_time() <= end",
               "trov::fragment_timelines_t::clamp_end");
  // The drop made before the failing check is not undone: 12 to 14 is gone and 10 to 12 remains.
  EXPECT_EQ(list.timelines_.back().times_, (runs_t{{10, 2, 0}}));

  // The last fragment of a timeline takes the timeline with it.
  list.remove_end();
  ASSERT_EQ(list.timelines_.size(), 1u);
  // A run with r = 0 goes as a whole.
  fragment_timelines_t runs = make_list({{{0, 2, 1}, {4, 1, 0}}});
  runs.remove_end();
  EXPECT_EQ(runs.timelines_.back().times_, (runs_t{{0, 2, 1}}));

  fragment_timelines_t empty;
  expect_check([&] { empty.remove_end(); }, TROV_500, "!timelines_.empty()",
               "trov::fragment_timelines_t::remove_end");
  // A list that holds one empty timeline passes the first precondition and fails the second.
  empty.timelines_.resize(1);
  expect_check([&] { empty.remove_end(); }, TROV_500,
               "!timelines_.back().empty()",
               "trov::fragment_timelines_t::remove_end");
}

TEST(fragment_timelines, remove_incomplete_end)
{
  struct case_t
  {
    runs_t runs;
    std::size_t kept;
  };
  // The arguments 2, 1 and 1000 used below put the slot lines at 0, 2000, 4000 and 6000. In the
  // last two cases the final fragment starts at 3950 and counts for the slot from 4000: ending at
  // 5450 it is dropped, ending at 6000 it is kept.
  for(case_t const& c : std::vector<case_t>{
        {{{0, 2000, 1}, {4000, 1000, 0}}, 2},  // 4000..5000 within a slot
        {{{0, 2000, 2}}, 3},                    // 4000..6000 reaches the next
        {{{0, 2000, 1}, {4000, 2500, 0}}, 3},   // crosses a slot boundary
    // Slot 2 starting a little before its line (its first fragment lies
    // mostly in it) is complete only once it reaches the next line.
    {{{0, 2000, 0}, {2000, 1950, 0}, {3950, 1500, 0}}, 2},
    {{{0, 2000, 0}, {2000, 1950, 0}, {3950, 2050, 0}}, 3}})
  {
    fragment_timelines_t list;
    list.timelines_.push_back(make_timeline(c.runs, 1000));
    list.remove_incomplete_end(2, 1, 1000);
    EXPECT_EQ(list.timelines_.back().size(), c.kept);
  }

  fragment_timelines_t list;
  list.timelines_.push_back(make_timeline({{0, 2000, 1}}, 1000));
  EXPECT_THROW(list.remove_incomplete_end(0, 1, 1000), exception);
  EXPECT_THROW(list.remove_incomplete_end(2, 1, 0), exception);
  // Both refusals come before any removal, so the two fragments are still there.
  EXPECT_EQ(list.timelines_.back().size(), 2u);

  fragment_timelines_t none;
  // An empty list is accepted without a failure, unlike in remove_end.
  none.remove_incomplete_end(2, 1, 1000);
  EXPECT_TRUE(none.timelines_.empty());
}

} // namespace
