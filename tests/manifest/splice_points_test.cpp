#include "manifest/splice_points.h"

#include "mp4/fragment_timeline_util.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace trov;
using namespace trov_test;
using trov_test::expect_check;

namespace {

using times_t = std::vector<uint64_t>;

TEST(align_splice_points, moves_points_inside_fragments_up_to_the_step)
{
  // 10 s fragments from 10 s, a 2 s step, at timescale 1000.
  fragment_timeline_t const timeline = make_timeline({{10000, 10000, 2}}, 1000);
  struct case_t
  {
    uint64_t point;
    uint64_t aligned;
  };
  for(case_t const& c : std::vector<case_t>{
        {13000, 14000}, {14000, 14000}, {20000, 20000}, {5000, 5000},
        {13001, 14000}, {35000, 36000}, {45000, 46000}})
  {
    times_t points{c.point};
    align_splice_points(timeline, points, 2000);
    EXPECT_EQ(points, times_t{c.aligned}) << c.point;
  }

  times_t several{13000, 14000, 21000};
  align_splice_points(timeline, several, 2000);
  EXPECT_EQ(several, (times_t{14000, 14000, 22000}));

  times_t none;
  align_splice_points(fragment_timeline_t(), none, 2000);
  times_t one{5};
  expect_check([&] { align_splice_points(fragment_timeline_t(), one, 2000); },
               TROV_500, "!fragment_timeline.empty()", "trov::align_splice_points");
  // A zero step is refused rather than divided by.
  expect_check([&] { align_splice_points(timeline, one = {13000}, 0); },
               TROV_500, "step != 0", "trov::align_splice_points");
}

TEST(merge_fragment_timelines, appends_in_order)
{
  fragment_timeline_t const merged = merge_fragment_timelines(
    {make_timeline({{0, 2, 1}}, 1000, 5), make_timeline({{4, 2, 2}}, 1000, 9)});
  EXPECT_EQ(merged.times_, (runs_t{{0, 2, 4}}));
  EXPECT_EQ(merged.size(), 5u);
  EXPECT_EQ(merged.first_sequence_number_, 5u);
  EXPECT_EQ(merged.timescale_, 1000u);

  fragment_timeline_t const gap = merge_fragment_timelines(
    {make_timeline({{0, 2, 1}}), make_timeline({{10, 2, 0}})});
  EXPECT_EQ(gap.times_, (runs_t{{0, 2, 1}, {10, 2, 0}}));

  fragment_timeline_t const none = merge_fragment_timelines({});
  EXPECT_EQ(none.timescale_, 1u);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(none.times_.empty());
}

TEST(resample_fragment_timeline, one_fragment_per_sequence_number)
{
  fragment_timeline_t const timeline =
    make_timeline({{0, 2000, 1}, {8000, 2000, 0}}, 1000);
  fragment_timeline_t const resampled =
    resample_fragment_timeline(timeline, frac32_t(2, 1));
  EXPECT_EQ(resampled.times_, (runs_t{{0, 2000, 1}, {4000, 0, 1}, {8000, 2000, 0}}));
  EXPECT_EQ(resampled.size(), 5u);
  EXPECT_EQ(resampled.first_sequence_number_, 0u);
  EXPECT_EQ(resampled.max_duration_, 2000u);

  // Fragments within one slot are folded; the first number follows the
  // first start.
  fragment_timeline_t const folded = resample_fragment_timeline(
    make_timeline({{6000, 1000, 3}}, 1000), frac32_t(2, 1));
  EXPECT_EQ(folded.times_, (runs_t{{6000, 2000, 1}}));
  EXPECT_EQ(folded.first_sequence_number_, 3u);
}

TEST(resample_fragment_timeline, slot_middles_that_round_against_the_sequence_number)
{
  // Timescale 3, slots of 1/2 s: slot 1 starts at floor(1.5) = 1, yet time
  // 1 still has sequence number 0. The fragment whose middle is at 1
  // belongs to slot 0; taking it for a later slot would add -1 empty slots.
  fragment_timeline_t const timeline = make_timeline({{0, 2, 2}}, 3);
  fragment_timeline_t const resampled =
    resample_fragment_timeline(timeline, frac32_t(1, 2));
  EXPECT_EQ(resampled.times_, (runs_t{{0, 2, 0}, {2, 0, 0}, {2, 2, 1}}));
  EXPECT_EQ(resampled.size(), 4u);
}

// An encoder cuts its audio at the frame nearest to the video's key frame:
// a fragment that starts a little before a slot's line but lies mostly
// after it belongs to the later slot, so that no slot holds an extra
// fragment and none is left short.
TEST(resample_fragment_timeline, fragments_go_to_the_slot_of_their_middle)
{
  // AAC at 48 kHz in fragments of about 2 s, the first shortened by the
  // encoder's delay, on a grid of 4 s.
  fragment_timeline_t const timeline = make_timeline(
    {{0, 93184, 0}, {93184, 96256, 2}, {381952, 95232, 0}, {477184, 96256, 0}}, 48000);
  fragment_timeline_t const resampled =
    resample_fragment_timeline(timeline, frac32_t(4, 1));
  EXPECT_EQ(resampled.get_boundaries(), (times_t{0, 189440, 381952, 573440}));
  EXPECT_EQ(resampled.first_sequence_number_, 0u);

  // A hole: the slots without a fragment's middle are empty.
  fragment_timeline_t const hole = resample_fragment_timeline(
    make_timeline({{1000, 2000, 1}, {13000, 2000, 1}}, 1000), frac32_t(4, 1));
  EXPECT_EQ(hole.times_, (runs_t{{1000, 2000, 1}, {5000, 0, 0}, {13000, 2000, 1}}));
  EXPECT_EQ(hole.first_sequence_number_, 0u);
}

TEST(split_fragment_timeline, moves_the_nearest_boundary)
{
  // 4 s fragments from 0 to 20 s.
  fragment_timeline_t const timeline = make_timeline({{0, 4, 4}}, 1, 50);
  struct case_t
  {
    times_t points;
    times_t boundaries;
    uint64_t first_sequence_number;
  };
  for(case_t const& c : std::vector<case_t>{
        {{9}, {0, 4, 9, 12, 16, 20}, 50},
        {{10}, {0, 4, 8, 10, 16, 20}, 50},
        {{11}, {0, 4, 8, 11, 16, 20}, 50},
        {{12}, {0, 4, 8, 12, 16, 20}, 50},
        {{9, 9}, {0, 4, 9, 12, 16, 20}, 50},
        {{25}, {0, 4, 8, 12, 16}, 50},
        {{28}, {0, 4, 8, 12, 16, 20}, 50}})
  {
    fragment_timeline_t const split = split_fragment_timeline(timeline, c.points);
    EXPECT_EQ(split.get_boundaries(), c.boundaries) << c.points.front();
    EXPECT_EQ(split.first_sequence_number_, c.first_sequence_number);
  }

  fragment_timeline_t const later = make_timeline({{20, 4, 4}}, 1, 7);
  fragment_timeline_t const near = split_fragment_timeline(later, {15});
  EXPECT_EQ(near.get_boundaries(), (times_t{24, 28, 32, 36, 40}));
  EXPECT_EQ(near.first_sequence_number_, 8u);
  fragment_timeline_t const far = split_fragment_timeline(later, {10});
  EXPECT_EQ(far.get_boundaries(), (times_t{20, 24, 28, 32, 36, 40}));
  EXPECT_EQ(far.first_sequence_number_, 7u);

  EXPECT_TRUE(split_fragment_timeline(fragment_timeline_t(), {5}).empty());
}

TEST(split_fragment_timeline_at_times, cuts_before_the_next_fragment)
{
  fragment_timeline_t const timeline = make_timeline({{0, 2, 9}}, 1, 100);
  fragment_timelines_t const pieces =
    split_fragment_timeline_at_times(timeline, {6, 13});
  ASSERT_EQ(pieces.timelines_.size(), 3u);
  EXPECT_EQ(pieces.timelines_[0].times_, (runs_t{{0, 2, 2}}));
  EXPECT_EQ(pieces.timelines_[0].first_sequence_number_, 100u);
  EXPECT_EQ(pieces.timelines_[1].times_, (runs_t{{6, 2, 3}}));
  EXPECT_EQ(pieces.timelines_[1].first_sequence_number_, 103u);
  EXPECT_EQ(pieces.timelines_[2].times_, (runs_t{{14, 2, 2}}));
  EXPECT_EQ(pieces.timelines_[2].first_sequence_number_, 107u);

  // Times at or before the first start, and repeated times, cut nothing.
  EXPECT_EQ(split_fragment_timeline_at_times(timeline, {0}).timelines_.size(), 1u);
  EXPECT_EQ(split_fragment_timeline_at_times(timeline, {6, 6, 6}).timelines_.size(), 2u);
  EXPECT_TRUE(split_fragment_timeline_at_times(fragment_timeline_t(), {6}).timelines_.empty());
}

TEST(mpd_times, find_by_index)
{
  fragment_timelines_t list;
  list.timelines_.push_back(make_timeline({{0, 2, 1}, {4, 1, 0}}, 1, 10));
  list.timelines_.push_back(make_timeline({{20, 2, 1}}, 1, 20));
  mpd_times_t const times(list);
  EXPECT_EQ(times.size_, 5u);
  struct case_t
  {
    uint64_t n;
    bool found;
    uint64_t start;
  };
  for(case_t const& c : std::vector<case_t>{{5, false, 0},
                                            {10, true, 0},
                                            {11, true, 2},
                                            {12, true, 4},
                                            {15, false, 0},
                                            {20, true, 20},
                                            {21, true, 22},
                                            {22, false, 0}})
  {
    mpd_times_t::const_iterator const it = times.find_by_index(c.n);
    EXPECT_EQ(it != times.end(), c.found) << c.n;
    if(c.found)
    {
      EXPECT_EQ(it.start(), c.start) << c.n;
      EXPECT_EQ(it.sequence_number(), c.n);
    }
  }
}

TEST(mpd_times, find_by_time_needs_an_exact_start)
{
  // 3003-tick fragments at 90000 looked up in milliseconds: 0, 33, 66.
  fragment_timelines_t list;
  list.timelines_.push_back(make_timeline({{0, 3003, 2}}, 90000));
  list.timelines_.push_back(make_timeline({{900000, 90000, 1}}, 90000, 3));
  mpd_times_t const times(list);
  struct case_t
  {
    uint64_t ms;
    bool found;
    uint64_t sequence_number;
  };
  for(case_t const& c : std::vector<case_t>{{0, true, 0},
                                            {33, true, 1},
                                            {34, false, 0},
                                            {66, true, 2},
                                            // After the last start of a run,
                                            // before the run's end.
                                            {90, false, 0},
                                            {99, false, 0},
                                            {10000, true, 3},
                                            {11000, true, 4},
                                            {10500, false, 0},
                                            {12000, false, 0},
                                            {50000, false, 0}})
  {
    mpd_times_t::const_iterator const it = times.find_by_time(c.ms, 1000);
    EXPECT_EQ(it != times.end(), c.found) << c.ms;
    if(c.found)
    {
      EXPECT_EQ(it.sequence_number(), c.sequence_number) << c.ms;
    }
  }

  // A zero request timescale is refused, not divided by.
  EXPECT_THROW(times.find_by_time(0, 0), exception);
}

TEST(mpd_times, zero_length_fragments_resolve_to_the_last_at_their_time)
{
  fragment_timelines_t list;
  list.timelines_.push_back(resample_fragment_timeline(
    make_timeline({{0, 2000, 1}, {8000, 2000, 0}}, 1000), frac32_t(2, 1)));
  mpd_times_t const times(list);
  mpd_times_t::const_iterator const it = times.find_by_time(4, 1);
  ASSERT_NE(it, times.end());
  EXPECT_EQ(it.sequence_number(), 3u);
  EXPECT_EQ(it.duration(), 0u);
  EXPECT_EQ(times.find_by_time(8, 1).sequence_number(), 4u);
  // By number, both empty fragments are found as they are.
  EXPECT_EQ(times.find_by_index(2).start(), 4000u);
  EXPECT_EQ(times.find_by_index(3).start(), 4000u);

  std::vector<uint64_t> sequence;
  for(auto i = times.begin(); i != times.end(); ++i)
    sequence.push_back(i.sequence_number());
  EXPECT_EQ(sequence, (times_t{0, 1, 2, 3, 4}));
}

TEST(mpd_times, empty_lists)
{
  fragment_timelines_t none;
  mpd_times_t const times(none);
  EXPECT_EQ(times.find_by_index(0), times.end());
  EXPECT_EQ(times.find_by_time(0, 1000), times.end());
  EXPECT_EQ(times.begin(), times.end());

  // A timeline without runs in the search fails plainly.
  fragment_timelines_t empty_timeline;
  empty_timeline.timelines_.resize(2);
  mpd_times_t const runs(empty_timeline);
  expect_check([&] { runs.find_by_time(5, 1); }, TROV_500, "!times_.empty()",
               "trov::fragment_timeline_t::get_start_time");
}

} // namespace
