#include "transcode/video_interval_filter.h"
#include "transcode/video_keyframe_filter.h"
#include "transcode/video_pts_filter.h"
#include "transcode/video_timespan_filter.h"

#include "support/test_util.h"
#include "transcode/video_test_util.h"

#include <gtest/gtest.h>

#include <string>

using namespace trov::video;
using trov_test::drain;
using trov_test::frames_at;
using trov_test::ptss_of;
using ptss_t = std::vector<uint64_t>;

namespace {

// Every frame a keyframe or pts filter gives before its end. When the list
// is not used up by the end of the input, the end must fail the check
// "next_pts_ == ptss_.end()" instead.
std::vector<frame_t> frames_before_end(frame_source_t& filter, bool ends_cleanly)
{
  std::vector<frame_t> frames;
  auto const take = [&] {
    for(frame_t frame = filter(); !frame.empty(); frame = filter())
      frames.push_back(std::move(frame));
  };
  if(ends_cleanly)
    take();
  else
    EXPECT_NE(trov_test::failure_text(take, TROV_500).find("next_pts_ == ptss_.end()"),
              std::string::npos);
  return frames;
}

TEST(video_keyframe_filter, marks_the_listed_times)
{
  struct case_t
  {
    ptss_t list;
    ptss_t frames;
    ptss_t marked;       // frames that come out with keyframe_ set
    bool ends_cleanly;
  };
  case_t const cases[] = {
    {{80, 40}, {0, 40, 80, 120}, {40, 80}, true},
    {{40, 40}, {0, 40, 80}, {40}, true},     // one frame uses up both
    {{}, {0, 40}, {}, true},
    {{50}, {0, 40, 80}, {}, false},          // never met
    {{40, 50, 80}, {0, 40, 80}, {40}, false}, // a missing time holds the rest
    {{120}, {0, 40}, {}, false},             // the input ends first
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(::testing::PrintToString(c.list));
    auto filter = create_keyframe_filter(create_frame_queue(frames_at(c.frames)), c.list);
    auto const frames = frames_before_end(*filter, c.ends_cleanly);
    ptss_t marked;
    for(auto const& frame : frames)
      if(frame.keyframe_)
        marked.push_back(frame.pts_);
    EXPECT_EQ(ptss_of(frames), c.frames);
    EXPECT_EQ(marked, c.marked);
  }
}

TEST(video_keyframe_filter, keeps_the_input_marks_and_needs_an_input)
{
  std::deque<frame_t> frames;
  frames.push_back(trov_test::flat_frame(4, 2, 0, 1000, 50, true));
  frames.push_back(trov_test::flat_frame(4, 2, 40, 1000, 50, false));
  auto filter = create_keyframe_filter(create_frame_queue(std::move(frames)), {});
  EXPECT_TRUE((*filter)().keyframe_);
  EXPECT_FALSE((*filter)().keyframe_);

  std::string const text = trov_test::failure_text(
    [] { create_keyframe_filter(nullptr, {}); }, TROV_500);
  EXPECT_NE(text.find("'input'"), std::string::npos) << text;
}

TEST(video_pts_filter, passes_the_listed_times_then_ends)
{
  struct case_t
  {
    ptss_t list;
    ptss_t frames;
    ptss_t passed;
    bool ends_cleanly;
  };
  case_t const cases[] = {
    {{80, 40}, {0, 40, 80, 120}, {40, 80}, true},
    {{}, {0, 40}, {}, true},
    {{40, 40, 80}, {0, 40, 80}, {40, 80}, true},  // duplicates pass once
    {{120}, {0, 40, 80, 120}, {120}, true},      // ends with the input
    {{50}, {0, 40, 80}, {}, false},
    {{40, 200}, {0, 40, 80}, {40}, false},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(::testing::PrintToString(c.list));
    auto filter = create_pts_filter(create_frame_queue(frames_at(c.frames)), c.list);
    EXPECT_EQ(ptss_of(frames_before_end(*filter, c.ends_cleanly)), c.passed);
  }
}

TEST(video_pts_filter, the_end_carries_the_next_frame_and_releases_the_decoder)
{
  bool destroyed = false;
  auto filter = create_pts_filter(
    std::make_unique<trov_test::watched_queue_t>(frames_at({0, 40, 80, 120}), &destroyed),
    {40, 80});
  EXPECT_EQ((*filter)().pts_, 40u);
  EXPECT_EQ((*filter)().pts_, 80u);
  EXPECT_FALSE(destroyed);
  frame_t const end = (*filter)();
  EXPECT_TRUE(end.empty());
  EXPECT_EQ(end.pts_, 120u);
  EXPECT_EQ(end.width_, 4u);
  EXPECT_EQ(end.height_, 2u);
  EXPECT_TRUE(destroyed);
  // Called again by mistake it stays ended rather than touch the input.
  EXPECT_TRUE((*filter)().empty());

  std::string const text = trov_test::failure_text(
    [] { create_pts_filter(nullptr, {}); }, TROV_500);
  EXPECT_NE(text.find("'input != nullptr'"), std::string::npos) << text;
}

TEST(video_timespan_filter, passes_a_span_and_ends_at_the_first_frame_past_it)
{
  struct case_t
  {
    uint64_t begin, end;
    ptss_t frames;
    ptss_t passed;
    bool end_frame_timed;  // the end carries the first frame past the span
    uint64_t end_pts;
  };
  ptss_t const every_40 = {0, 40, 80, 120, 160, 200, 240};
  case_t const cases[] = {
    {100, 200, every_40, {120, 160}, true, 200},
    {100, 50, every_40, {}, true, 120},           // an end before the begin
    {0, UINT64_MAX, every_40, every_40, false, 0}, // the whole track
    {40, 41, every_40, {40}, true, 80},
    {300, 400, every_40, {}, false, 0},            // the input ends first
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.begin) + ".." + std::to_string(c.end));
    auto filter = create_timespan_filter(create_frame_queue(frames_at(c.frames, 1000)),
                                         c.begin, c.end);
    frame_t end;
    EXPECT_EQ(ptss_of(drain(*filter, &end)), c.passed);
    if(c.end_frame_timed)
    {
      EXPECT_EQ(end.pts_, c.end_pts);
      EXPECT_EQ(end.timescale_, 1000u);
      EXPECT_EQ(end.width_, 0u);
    }
  }
  std::string const text = trov_test::failure_text(
    [] { create_timespan_filter(nullptr, 0, 1); }, TROV_500);
  EXPECT_NE(text.find("'input != nullptr'"), std::string::npos) << text;
}

// Frame times in a timescale, from a list of times in tenths of seconds.
ptss_t scaled(std::vector<uint64_t> const& tenths, uint64_t timescale)
{
  ptss_t ptss;
  for(uint64_t t : tenths)
    ptss.push_back(t * timescale / 10);
  return ptss;
}

ptss_t every(uint64_t step, uint64_t count)
{
  ptss_t ptss;
  for(uint64_t i = 0; i != count; ++i)
    ptss.push_back(i * step);
  return ptss;
}

TEST(video_interval_filter, passes_one_frame_per_interval)
{
  struct case_t
  {
    char const* name;
    trov::frac64_t interval;
    uint32_t timescale;
    ptss_t frames;
    ptss_t passed;
  };
  ptss_t const every_second_at_90k = every(90000, 4);
  case_t const cases[] = {
    {"1 s over 30 fps at 90 kHz", {1, 1}, 90000, every(3000, 100),
     every_second_at_90k},
    // After the gap the target moves on by one second per returned frame
    // (1, 2, 3, 4, 5, 6), not from the time of the frame returned.
    {"1 s over a gap", {1, 1}, 10, {0, 5, 10, 50, 55, 60, 65},
     {0, 10, 50, 55, 60, 65}},
    {"1.5 s from a late start", {3, 2}, 1000, scaled({7, 12, 17, 22, 27, 32, 37}, 1000),
     scaled({7, 22, 37}, 1000)},
    {"0 s passes everything", {0, 1}, 25, every(1, 5), every(1, 5)},
    {"1/3 s over 1/10 s steps", {1, 3}, 30, every(3, 12), {0, 12, 21, 30}},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto filter = create_interval_filter(
      create_frame_queue(frames_at(c.frames, c.timescale)), c.interval);
    EXPECT_EQ(ptss_of(drain(*filter)), c.passed);
  }
}

// Timescales and interval denominators near 2^32 whose products need 64
// bits: the filter must still pass exactly the frames an exact reckoning
// passes. The reference compares, for the n-th returned frame,
// (pts - pts0) * d >= n * c * timescale in 128 bits.
TEST(video_interval_filter, exact_with_products_beyond_32_bits)
{
  using wide = unsigned __int128;
  uint32_t const timescale = 4294967291u;   // the largest 32-bit prime
  uint32_t const d = 4294967279u;           // the next prime below it
  uint64_t const c = uint64_t(d) + 7;       // a little over one second
  ptss_t frames;
  uint64_t const pts0 = 5 * uint64_t(timescale) + 12345;
  for(uint64_t i = 0; i != 40; ++i)
    frames.push_back(pts0 + i * (timescale / 3));

  ptss_t expected;
  uint64_t n = 0;
  for(uint64_t pts : frames)
    if(wide(pts - pts0) * d >= wide(n) * c * timescale)
    {
      expected.push_back(pts);
      ++n;
    }
  ASSERT_GT(expected.size(), 5u);

  auto filter = create_interval_filter(create_frame_queue(frames_at(frames, timescale)),
                                       trov::frac64_t(c, d));
  EXPECT_EQ(ptss_of(drain(*filter)), expected);
}

TEST(video_interval_filter, a_huge_interval_passes_the_first_frame_only)
{
  auto filter = create_interval_filter(
    create_frame_queue(frames_at({UINT64_MAX - 2, UINT64_MAX - 1, UINT64_MAX}, 1)),
    trov::frac64_t(UINT64_MAX, 1));
  EXPECT_EQ(ptss_of(drain(*filter)), (ptss_t{UINT64_MAX - 2}));
}

TEST(video_interval_filter, refuses_a_zero_denominator)
{
  trov::frac64_t zero_denominator;
  zero_denominator.x_ = 1;
  zero_denominator.y_ = 0;
  trov_test::failure_text([&] {
    create_interval_filter(create_frame_queue({}), zero_denominator);
  }, TROV_400);
}

} // namespace
