// Telling one encoder's push from the next by when its fragments arrived:
// the stretches of a track (a hole in the media times, or a jump of the
// wall time of arrival, is a new encoder; jitter is not), the take-overs
// that every audio and video track shows, and timelines cut there with the
// anchor of each stretch.
#include "live/pubpoint_arrival.h"

#include "core/mp4_uri.h"
#include "io/db.h"
#include "io/db_statement.h"

#include "support/temp_files.h"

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

// The fragments with the first marked as a push's first.
std::vector<fragment_arrival_t> marked(std::vector<fragment_arrival_t> arrivals)
{
  arrivals.front().session_start_ = true;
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
    {"the first arrival decides the anchor, which later ones leave as it was listed; "
     "jitter is no new encoder",
     jitter, 0, {{0, started + 300000}}},
    {"a push's first fragment marked by ingest begins a stretch however near",
     push(0, 3, started) + marked(push(6000, 2, started + 500000)), 0,
     {{0, started + 300000}, {6000, started + 800000}}},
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
  trov::track_stretches_t video{
    "video", 1000, {{0, started}, {10000, started + 7 * second}}, 20000};
  // The audio's new push begins 20 ms later, in its own ticks.
  trov::track_stretches_t audio{
    "audio", 48000, {{0, started + 50000}, {480960, started + 7 * second + 80000}}, 960000};
  trov::encoder_cuts_t const both =
    trov::find_encoder_cuts({video, audio}, true, started + 20 * second);
  EXPECT_EQ(both.anchors_, (std::vector<int64_t>{started + 50000, started + 7 * second + 80000}));
  EXPECT_EQ(both.get_cuts("video", 1000), std::vector<uint64_t>{10000});
  EXPECT_EQ(both.get_cuts("audio", 48000), std::vector<uint64_t>{480960});
  // A track the audio and video did not decide (text) is cut at the video's.
  EXPECT_EQ(both.get_cuts("text", 10000000), std::vector<uint64_t>{100000000});
  EXPECT_EQ(both.get_pending(1000), UINT64_MAX);

  EXPECT_TRUE(trov::find_encoder_cuts({}, true, 0).anchors_.empty());
}

// Where the audio of a take-over begins against its video (video take-overs
// at 10 s and, in some cases, 30 s; times in ms; the wall clock `now` in ms
// since the wall-clock times' 0): the cuts each track gets, or the
// take-over left pending until nothing stored later can change it.
TEST(pubpoint_arrival, take_overs_whose_tracks_begin_apart)
{
  struct case_t
  {
    char const* name;
    std::vector<uint64_t> video_starts;
    uint64_t video_end;
    std::vector<uint64_t> audio_starts;
    uint64_t audio_end;
    bool growing;
    int64_t now;
    std::vector<uint64_t> video_cuts;
    std::vector<uint64_t> audio_cuts;
    uint64_t pending;
  };
  uint64_t const none = UINT64_MAX;
  std::vector<case_t> const cases = {
    {"the audio 4 s after its video", {0, 10000}, 22000, {0, 14000}, 30000, true, 0,
     {10000}, {14000}, none},
    {"the audio 9 s after its video", {0, 10000}, 22500, {0, 19000}, 30000, true, 0,
     {10000}, {19000}, none},
    {"the audio primed 1 s before its video", {0, 10000}, 22000, {0, 9000}, 30000, true, 0,
     {10000}, {9000}, none},
    {"the audio begun, the video not yet past it: pending", {0, 10000}, 16000, {0, 14000},
     16000, true, 0, {}, {}, 10000},
    {"the audio begun, the video only reaching it: pending", {0, 10000}, 17000, {0, 14000},
     18000, true, 0, {}, {}, 10000},
    {"the audio 12 s after its video: no take-over", {0, 10000}, 30000, {0, 22000}, 30000,
     true, 0, {}, {}, none},
    {"the audio not begun yet: pending", {0, 10000}, 22000, {0}, 8000, true, 0, {}, {},
     10000},
    {"the audio not begun yet, within its jitter: pending", {0, 10000}, 22000, {0}, 12500,
     true, 0, {}, {}, 10000},
    {"the audio not begun when the lag has passed on the wall clock: no take-over",
     {0, 10000}, 22000, {0}, 8000, true, 24000, {}, {}, none},
    {"the audio never began and nothing more comes: no take-over", {0, 10000}, 22000, {0},
     8000, false, 0, {}, {}, none},
    {"the audio goes on through the video's hole: no take-over", {0, 10000}, 22000, {0},
     25000, true, 0, {}, {}, none},
    {"each audio stretch with its own take-over", {0, 10000, 30000}, 42000,
     {0, 14000, 31000}, 40000, true, 0, {10000, 30000}, {14000, 31000}, none},
    {"the audio shows only the second take-over", {0, 10000, 30000}, 42000, {0, 30500},
     40000, true, 0, {30000}, {30500}, none},
    {"the second take-over pending", {0, 10000, 30000}, 42000, {0, 14000}, 29000, true, 0,
     {10000}, {14000}, 30000},
  };
  for(case_t const& c : cases)
  {
    auto stretches = [](std::vector<uint64_t> const& starts, uint32_t timescale) {
      std::vector<live_stretch_t> result;
      for(uint64_t ms : starts)
        result.push_back(live_stretch_t{ms * timescale / 1000, 0});
      return result;
    };
    trov::track_stretches_t const video{"video", 1000, stretches(c.video_starts, 1000),
                                        c.video_end};
    trov::track_stretches_t const audio{"audio", 48000, stretches(c.audio_starts, 48000),
                                        c.audio_end * 48};
    trov::encoder_cuts_t const cuts =
      trov::find_encoder_cuts({video, audio}, c.growing, c.now * 1000);
    EXPECT_EQ(cuts.get_cuts("video", 1000), c.video_cuts) << c.name;
    std::vector<uint64_t> audio_cuts;
    for(uint64_t ms : c.audio_cuts)
      audio_cuts.push_back(ms * 48);
    EXPECT_EQ(cuts.get_cuts("audio", 48000), audio_cuts) << c.name;
    EXPECT_EQ(cuts.anchors_.size(), c.video_cuts.size() + 1) << c.name;
    EXPECT_EQ(cuts.get_pending(1000), c.pending) << c.name;
    if(c.pending != none)
    {
      EXPECT_EQ(cuts.get_pending(48000), c.pending * 48) << c.name;
    }
  }
}

// The stretch before keeps the anchor it was listed with: every time of it
// stays where it was.
TEST(pubpoint_arrival, a_take_over_not_every_track_shows_keeps_the_anchor)
{
  trov::track_stretches_t const video{
    "video", 1000, {{0, started}, {10000, started + 7 * second}}, 20000};
  trov::track_stretches_t const steady_audio{"audio", 48000, {{0, started + 50000}}, 1008000};
  trov::encoder_cuts_t const one =
    trov::find_encoder_cuts({video, steady_audio}, true, started + 21 * second);
  EXPECT_EQ(one.anchors_, std::vector<int64_t>{started + 50000});
  EXPECT_TRUE(one.get_cuts("video", 1000).empty());
  EXPECT_TRUE(one.get_cuts("audio", 48000).empty());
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

// The two tables the arrivals are read from, filled by hand: fragments of
// 2 s (timescale 1000) stored at their end plus `late` after `anchor`,
// marked where a push began as ingest marks them.
struct arrivals_db_t
{
  arrivals_db_t()
    : db(trov::create_url_from_path(dir.file("live.db3")),
         trov::db_mode_write | trov::db_mode_create)
  {
    trov::db_statement_t(db, "create table streams(id integer primary key autoincrement, "
                             "name text, track_name text)").execute();
    trov::db_statement_t(db, "create table fragments(id integer primary key autoincrement, "
                             "stream_id int, time unsigned big int, duration unsigned big "
                             "int, user_index int, created_at unsigned big int)").execute();
    trov::db_statement_t(db, "insert into streams (name, track_name) values ('cam', 'video')")
      .execute();
  }

  void push(uint64_t first, int count, int64_t anchor, bool marked)
  {
    trov::db_statement_t insert(db, "insert into fragments (stream_id, time, duration, "
                                    "user_index, created_at) values (1, ?, 2000, ?, ?)");
    for(int i = 0; i != count; ++i)
    {
      uint64_t const time = first + uint64_t(i) * 2000;
      insert << time;
      if(marked && i == 0)
        insert << int32_t(1);
      else
        insert << trov::db_null;
      insert << anchor + int64_t(time + 2000) * 1000 + 300000;
      insert.execute();
      insert.reset();
    }
  }

  trov::track_stretches_t stretches(uint64_t begin)
  {
    return trov::find_track_stretches(
      db, "video", 1000, trov::select_fragment_arrivals(db, "video", 1000, begin, UINT64_MAX),
      trov::select_first_fragment(db, "video"), 0);
  }

  trov_test::temp_dir_t dir;
  trov::db_t db;
};

// However far the window has moved into a push, its first stretch begins
// where the push began, with that push's anchor: the marks ingest left.
TEST(pubpoint_arrival, a_window_inside_a_push_finds_where_it_began)
{
  arrivals_db_t point;
  point.push(0, 20, started, true);
  // A take-over 1 s after the first push's end: no hole or jump tells it,
  // only its mark.
  point.push(41000, 30, started + 1200000, true);

  trov::track_stretches_t const whole = point.stretches(0);
  ASSERT_EQ(whole.stretches_.size(), 2u);
  EXPECT_TRUE(whole.first_known_);
  EXPECT_TRUE(whole.first_of_point_);
  EXPECT_EQ(whole.stretches_[1].start_, 41000u);
  EXPECT_EQ(whole.stretches_[1].anchor_, started + 1500000);
  EXPECT_EQ(whole.end_, 101000u);

  // The window well inside the first push, then inside the second.
  for(uint64_t begin : {30000u, 80000u})
  {
    trov::track_stretches_t const inside = point.stretches(begin);
    ASSERT_FALSE(inside.stretches_.empty()) << begin;
    EXPECT_TRUE(inside.first_known_) << begin;
    bool const first_push = begin < 41000;
    EXPECT_EQ(inside.first_of_point_, first_push) << begin;
    EXPECT_EQ(inside.stretches_.front().start_, first_push ? 0u : 41000u) << begin;
    EXPECT_EQ(inside.stretches_.front().anchor_,
              first_push ? started + 300000 : started + 1500000)
      << begin;
  }
  trov::optional<int64_t> const anchor =
    trov::get_point_anchor(trov::select_first_fragment(point.db, "video"), 1000);
  ASSERT_TRUE(anchor);
  EXPECT_EQ(*anchor, started + 300000);
  EXPECT_FALSE(trov::get_point_anchor(trov::select_first_fragment(point.db, "audio"), 48000));
}

// Databases from before the marks: the first stretch is where the read
// fragments begin, as it was, and nothing says it is the point's first.
TEST(pubpoint_arrival, without_marks_the_window_begins_the_stretch)
{
  arrivals_db_t point;
  point.push(0, 20, started, false);
  trov::track_stretches_t const inside = point.stretches(30000);
  ASSERT_EQ(inside.stretches_.size(), 1u);
  EXPECT_FALSE(inside.first_known_);
  EXPECT_FALSE(inside.first_of_point_);
  EXPECT_GT(inside.stretches_.front().start_, 0u);
  EXPECT_TRUE(point.stretches(0).first_of_point_);
}

} // namespace
