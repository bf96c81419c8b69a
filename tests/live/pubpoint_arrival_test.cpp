// Telling one encoder's push from the next by when its fragments arrived:
// the stretches of a track (a hole in the media times, or a jump of the
// wall time of arrival, is a new encoder; jitter is not), the take-overs
// that every audio and video track shows, and timelines cut there with the
// anchor of each stretch.
#include "live/pubpoint_arrival.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using trov::fragment_arrival_t;
using trov::live_stretch_t;

constexpr int64_t second = 1000000;
// A zero-based encoder started here (2026-12-01).
constexpr int64_t started = 1796083200 * second;
// Wall-clock media times near that, in milliseconds.
constexpr uint64_t wall_ms = 1796083200000;

// `count` fragments of 2 s (timescale 1000) from `first` ms, each stored
// `late` microseconds after its end counted from `anchor`.
std::vector<fragment_arrival_t> push(uint64_t first, int count, int64_t anchor,
                                     int64_t late = 300000)
{
  std::vector<fragment_arrival_t> arrivals;
  for(int i = 0; i != count; ++i)
  {
    fragment_arrival_t f;
    f.time_ = first + uint64_t(i) * 2000;
    f.duration_ = 2000;
    f.stored_at_ = anchor == 0 ? 0 : anchor + int64_t(f.time_ + f.duration_) * 1000 + late;
    arrivals.push_back(f);
  }
  return arrivals;
}

std::vector<fragment_arrival_t> operator+(std::vector<fragment_arrival_t> a,
                                          std::vector<fragment_arrival_t> const& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(pubpoint_arrival, stretches_of_a_track)
{
  // Stored at the wall clock's own time: the times need no anchor.
  std::vector<fragment_arrival_t> wall = push(wall_ms, 5, 0);
  for(fragment_arrival_t& f : wall)
    f.stored_at_ = int64_t(f.time_ + f.duration_) * 1000 + 400000;
  std::vector<fragment_arrival_t> wall_restart = push(wall_ms + 30000, 3, 0);
  for(fragment_arrival_t& f : wall_restart)
    f.stored_at_ = int64_t(f.time_ + f.duration_) * 1000 + 900000;
  // One fragment 1.5 s late, then the encoder catches up.
  std::vector<fragment_arrival_t> jitter = push(0, 6, started);
  jitter[3].stored_at_ += 1500000;
  // Faster than real time (a file pushed without -re): the anchor falls.
  std::vector<fragment_arrival_t> burst = push(0, 6, started);
  for(std::size_t i = 0; i != burst.size(); ++i)
    burst[i].stored_at_ -= int64_t(i) * 1500000;

  struct case_t
  {
    char const* name;
    std::vector<fragment_arrival_t> arrivals;
    int64_t fallback;
    std::vector<live_stretch_t> expected;
  };
  std::vector<case_t> const cases = {
    {"a zero-based push: anchored where its time 0 was live", push(0, 5, started), 0,
     {{0, started + 300000}}},
    {"the latest arrival decides the anchor; jitter is no new encoder", jitter, 0,
     {{0, started + 1800000}}},
    {"a burst is one push", burst, 0, {{0, started + 300000}}},
    {"a restarted zero-based encoder, stored after the first: the arrival jumps",
     push(0, 5, started) + push(10000, 3, started + 7 * second), 0,
     {{0, started + 300000}, {10000, started + 7 * second + 300000}}},
    {"wall-clock times: no anchor", wall, 0, {{wall_ms, 0}}},
    {"a restarted wall-clock encoder leaves a hole", wall + wall_restart, 0,
     {{wall_ms, 0}, {wall_ms + 30000, 0}}},
    {"no arrival times: the stream's anchor, and holes still part", 
     push(0, 3, 0) + push(20000, 2, 0), started, {{0, started}, {20000, started}}},
    {"a lost fragment is no new encoder", push(0, 2, started) + push(6000, 2, started), 0,
     {{0, started + 300000}}},
    {"nothing stored", {}, started, {}},
  };
  for(case_t const& c : cases)
  {
    std::vector<live_stretch_t> const found = trov::find_live_stretches(c.arrivals, 1000, c.fallback);
    ASSERT_EQ(found.size(), c.expected.size()) << c.name;
    for(std::size_t i = 0; i != found.size(); ++i)
    {
      EXPECT_EQ(found[i].start_, c.expected[i].start_) << c.name << " #" << i;
      EXPECT_EQ(found[i].anchor_, c.expected[i].anchor_) << c.name << " #" << i;
    }
  }
}

TEST(pubpoint_arrival, take_overs_that_every_track_shows)
{
  trov::track_stretches_t video{"video", 1000, {{0, started}, {10000, started + 7 * second}}};
  // The audio's new push begins 20 ms later, in its own ticks.
  trov::track_stretches_t audio{
    "audio", 48000, {{0, started + 50000}, {480960, started + 7 * second + 80000}}};
  trov::encoder_cuts_t const both = trov::find_encoder_cuts({video, audio});
  EXPECT_EQ(both.anchors_, (std::vector<int64_t>{started + 50000, started + 7 * second + 80000}));
  EXPECT_EQ(both.get_cuts("video", 1000), std::vector<uint64_t>{10000});
  EXPECT_EQ(both.get_cuts("audio", 48000), std::vector<uint64_t>{480960});
  // A track the audio and video did not decide (text) is cut at the video's.
  EXPECT_EQ(both.get_cuts("text", 10000000), std::vector<uint64_t>{100000000});

  // Only the video shows it: no take-over, the later anchor holds for all.
  trov::track_stretches_t steady_audio{"audio", 48000, {{0, started + 50000}}};
  trov::encoder_cuts_t const one = trov::find_encoder_cuts({video, steady_audio});
  EXPECT_EQ(one.anchors_, std::vector<int64_t>{started + 7 * second});
  EXPECT_TRUE(one.get_cuts("video", 1000).empty());
  EXPECT_TRUE(one.get_cuts("audio", 48000).empty());

  EXPECT_TRUE(trov::find_encoder_cuts({}).anchors_.empty());
}

TEST(pubpoint_arrival, timelines_cut_at_take_overs)
{
  trov::fragment_timelines_t timelines;
  timelines.timelines_.resize(1);
  timelines.timelines_[0].timescale_ = 1000;
  timelines.timelines_[0].first_sequence_number_ = 100;
  for(uint64_t t = 0; t != 16000; t += 2000)
    timelines.timelines_[0].add(t, 2000);

  trov::fragment_timelines_t const cut =
    trov::cut_at_encoders(timelines, {10000, 20000}, {started, started + 7 * second, started + 9 * second});
  ASSERT_EQ(cut.timelines_.size(), 3u);
  trov::fragment_timeline_t const& first = cut.timelines_[0];
  trov::fragment_timeline_t const& second_push = cut.timelines_[1];
  EXPECT_EQ(first.size(), 5u);
  EXPECT_EQ(first.live_anchor_, started);
  EXPECT_FALSE(first.new_encoder_);
  EXPECT_EQ(second_push.get_start_time(), 10000u);
  EXPECT_EQ(second_push.size(), 3u);
  EXPECT_EQ(second_push.first_sequence_number_, 105u);
  EXPECT_EQ(second_push.live_anchor_, started + 7 * second);
  EXPECT_TRUE(second_push.new_encoder_);
  // A take-over whose fragments this track has none of yet keeps its place.
  EXPECT_TRUE(cut.timelines_[2].empty());
  EXPECT_TRUE(cut.timelines_[2].new_encoder_);

  // Without take-overs: the one anchor on the one timeline.
  trov::fragment_timelines_t const whole = trov::cut_at_encoders(timelines, {}, {started});
  ASSERT_EQ(whole.timelines_.size(), 1u);
  EXPECT_EQ(whole.timelines_[0].size(), 8u);
  EXPECT_EQ(whole.timelines_[0].live_anchor_, started);
}

} // namespace
