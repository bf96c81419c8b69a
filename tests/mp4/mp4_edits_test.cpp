/*
 * Exercises the edit list operations: mapping a time range through the list in both directions,
 * reading its media time, pruning it while rescaling, and printing it. The helpers edit and list
 * build the input, and rows pair each input with its expected result. Throughout, a media_time of
 * -1 marks an empty edit, which shows no media and so shifts nothing.
 */
#include "mp4/mp4_edits.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace trov;

namespace {

edit_t edit(uint64_t duration, int64_t media_time)
{
  edit_t e;
  e.segment_duration_ = duration;
  e.media_time_ = media_time;
  return e;
}

edts_t list(std::vector<edit_t> edits)
{
  edts_t edts;
  edts.edits_ = std::move(edits);
  return edts;
}

TEST(edits, apply_edits_moves_and_clamps)
{
  struct row_t
  {
    std::vector<edit_t> edits_;
    time_range_t in_, out_;
  };
  // The edit's media time is taken off both ends, each clamped at 0 on its own: with 150, start
  // 100 becomes 0 and end 200 becomes 50.
  std::vector<row_t> const rows = {
    {{}, {100, 200}, {100, 200}},
    {{edit(1000, 0)}, {100, 200}, {100, 200}},
    {{edit(1000, 50)}, {100, 200}, {50, 150}},
    {{edit(1000, 150)}, {100, 200}, {0, 50}},
    {{edit(1000, 500)}, {100, 200}, {0, 0}},
  };
  for(row_t const& row : rows)
  {
    time_range_t const out = apply_edits(list(row.edits_), row.in_);
    EXPECT_EQ(out.start_, row.out_.start_);
    EXPECT_EQ(out.end_, row.out_.end_);
  }
  // An empty edit is refused here, unlike in add_edit_offset below.
  trov_test::expect_failure_containing(
    [] { apply_edits(list({edit(10, -1), edit(10, 0)}), time_range_t{0, 1}); },
    TROV_500, "media_time >= 0");
}

TEST(edits, add_edit_offset_skips_a_leading_empty_edit)
{
  struct row_t
  {
    std::vector<edit_t> edits_;
    time_range_t in_, out_;
  };
  // The opposite direction: the first media edit's time is added, so 100 + 40 gives 140. A list of
  // empty edits adds nothing.
  std::vector<row_t> const rows = {
    {{}, {100, 200}, {100, 200}},
    {{edit(1000, 40)}, {100, 200}, {140, 240}},
    {{edit(500, -1), edit(1000, 40)}, {100, 200}, {140, 240}},
    // A start of 0 and an open end stay as they are.
    {{edit(1000, 40)}, {0, UINT64_MAX}, {0, UINT64_MAX}},
    {{edit(500, -1)}, {100, 200}, {100, 200}},
    {{edit(500, -1), edit(10, -1)}, {100, 200}, {100, 200}},
  };
  for(row_t const& row : rows)
  {
    time_range_t const out = add_edit_offset(row.in_, list(row.edits_));
    EXPECT_EQ(out.start_, row.out_.start_);
    EXPECT_EQ(out.end_, row.out_.end_);
  }
}

TEST(edits, media_time)
{
  EXPECT_EQ(list({}).get_media_time(), 0u);
  EXPECT_EQ(list({edit(5, -1)}).get_media_time(), 0u);
  EXPECT_EQ(list({edit(5, -1), edit(5, 1024)}).get_media_time(), 1024u);
  // The first edit that is not empty decides, whatever follows it.
  EXPECT_EQ(list({edit(5, 2048), edit(5, 1024)}).get_media_time(), 2048u);
  EXPECT_EQ(list({edit(5, -1), edit(5, -1)}).get_media_time(), 0u);
}

TEST(edits, prune)
{
  struct row_t
  {
    char const* name_;
    std::vector<edit_t> in_;
    uint32_t source_, target_;
    bool collapse_;
    uint64_t total_;
    std::vector<edit_t> out_;
  };
  // The total covers dropped edits too: 90 + 90 stays 180 after the empty one goes. Collapsing
  // keeps a leading empty edit and the first media edit with duration 0, while the total stays 10
  // + 20 + 30. Scaling up truncates: 3 * 3 / 2 gives 4.
  std::vector<row_t> const rows = {
    {"lone edit at 0 is dropped", {edit(48000, 0)}, 48000, 1000, false, 1000, {}},
    {"lone edit elsewhere stays", {edit(48000, 1024)}, 48000, 1000, false, 1000,
     {edit(1000, 1024)}},
    {"trailing empty edit dropped", {edit(90, 10), edit(90, -1)}, 90, 90, false,
     180, {edit(90, 10)}},
    {"collapse", {edit(10, -1), edit(20, 1000), edit(30, 5)}, 1, 1, true, 60,
     {edit(10, -1), edit(0, 1000)}},
    {"down 3 to 1 rounds (1+1)/3 down", {edit(1, 5)}, 3, 1, false, 0, {edit(0, 5)}},
    {"down 2 to 1 rounds (1+1)/2", {edit(1, 5)}, 2, 1, false, 1, {edit(1, 5)}},
    {"up keeps floor", {edit(3, 5)}, 2, 3, false, 4, {edit(4, 5)}},
    {"above 32 bits", {edit(0x300000000ULL, 5)}, 1000, 90000, false,
     0x300000000ULL * 90, {edit(0x300000000ULL * 90, 5)}},
  };
  for(row_t const& row : rows)
  {
    edts_t edts = list(row.in_);
    EXPECT_EQ(prune(edts, row.source_, row.target_, row.collapse_), row.total_)
      << row.name_;
    // Stops before the loop could index past a shorter result.
    ASSERT_EQ(edts.edits_.size(), row.out_.size()) << row.name_;
    for(std::size_t i = 0; i != row.out_.size(); ++i)
    {
      EXPECT_EQ(edts.edits_[i].segment_duration_, row.out_[i].segment_duration_)
        << row.name_;
      EXPECT_EQ(edts.edits_[i].media_time_, row.out_[i].media_time_) << row.name_;
    }
  }

  // Only one leading empty edit may precede the media edit when collapsing, so a second negative
  // time fails.
  edts_t bad = list({edit(10, -1), edit(10, -2)});
  trov_test::expect_failure_containing([&] { prune(bad, 1, 1, true); }, TROV_500,
                                  "first->media_time_ >= 0");
}

TEST(edits, print)
{
  std::ostringstream empty;
  print_edits(empty, edts_t());
  EXPECT_EQ(empty.str(), "<empty>\n");

  std::ostringstream two;
  print_edits(two, list({edit(1000, -1), edit(2000, 512)}));
  EXPECT_EQ(two.str(), "[0] edit_duration=1000 media_time=-1\n"
                       "[1] edit_duration=2000 media_time=512\n");
}

} // namespace
