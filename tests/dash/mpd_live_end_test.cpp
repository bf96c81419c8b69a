// The MPD of a finished live presentation: static, as long as its last
// Period runs, every segment and event at the presentation time it had
// while live, and each Period starting where its media begin.

#include "dash/mpd_live_end.h"

#include "core/mp4_uri.h"
#include "mpd/mpd_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace trov;

namespace {

constexpr uint64_t second_us = 1000000;

// A template whose timeline starts at `first` ticks, with `count` segments
// of `duration` ticks (a number template when `count` is 0).
std::shared_ptr<mpd::segment_template_t> make_template(uint32_t timescale, uint64_t offset,
                                                       uint64_t first, uint64_t duration,
                                                       uint32_t count)
{
  std::shared_ptr<mpd::segment_template_t> made = mpd::create_segment_template();
  made->timescale_ = timescale;
  made->presentation_time_offset_ = offset;
  if(count == 0)
  {
    made->duration_ = static_cast<uint32_t>(duration);
    return made;
  }
  made->segment_timeline_ = mpd::create_segment_timeline();
  mpd::segment_timeline_entry_t entry;
  entry.t_ = first;
  entry.d_ = duration;
  entry.r_ = count - 1;
  made->segment_timeline_->entries_.push_back(entry);
  return made;
}

mpd::adaptation_set_t make_set(std::shared_ptr<mpd::segment_template_t> used)
{
  mpd::adaptation_set_t set;
  set.segment_template_ = std::move(used);
  set.representations_.resize(2);
  return set;
}

// The presentation time (seconds) of a template's first segment.
double first_segment_time(mpd::period_t const& period, mpd::segment_template_t const& used)
{
  uint64_t const first = used.segment_timeline_->entries_.front().t_;
  return double(period.start_) / second_us +
         (double(first) - double(used.presentation_time_offset_)) / used.timescale_;
}

mpd::mpd_t make_live_mpd()
{
  mpd::mpd_t mpd{url_t()};
  mpd.type_ = "dynamic";
  mpd::descriptor_t timing;
  timing.scheme_id_uri_ = "urn:mpeg:dash:utc:direct:2014";
  mpd.utc_timings_.push_back(timing);
  return mpd;
}

struct case_t
{
  char const* name;
  // Audio in 48 kHz, video in 90 kHz: where their timelines begin (seconds
  // after the Period's start, which is at `start` s with offset 0).
  uint64_t start;
  uint64_t audio_first;
  uint64_t video_first;
  bool numbered;
  // Where the Period starts once ended, and how long the presentation then
  // lasts from there (seconds).
  uint64_t ended_start;
  uint64_t ended_duration;
};

class mpd_live_end_test : public ::testing::TestWithParam<case_t>
{
};

TEST_P(mpd_live_end_test, keeps_every_time_and_starts_at_the_media)
{
  case_t const& c = GetParam();
  mpd::mpd_t mpd = make_live_mpd();
  mpd::period_t& period = mpd.periods_.emplace_back();
  period.start_ = c.start * second_us;
  uint64_t const media_end = std::max(c.audio_first, c.video_first) + 8;
  period.duration_ = media_end * second_us;
  uint32_t const count = c.numbered ? 0 : 4;
  period.adaptation_sets_.push_back(
    make_set(make_template(48000, 0, c.audio_first * 48000, 2 * 48000, count)));
  period.adaptation_sets_.push_back(
    make_set(make_template(90000, 0, c.video_first * 90000, 2 * 90000, count)));
  // The video's Representations share their set's template: it moves once.
  period.adaptation_sets_.back().representations_[0].segment_template_ =
    period.adaptation_sets_.back().segment_template_;
  mpd::event_stream_t events;
  events.timescale_ = 1000;
  mpd::event_t event;
  event.presentation_time_ = (c.video_first + 1) * 1000;
  events.events_.push_back(event);
  period.event_streams_.push_back(events);
  std::vector<double> before;
  if(!c.numbered)
    for(mpd::adaptation_set_t const& set : period.adaptation_sets_)
      before.push_back(first_segment_time(period, *set.segment_template_));

  end_live_presentation(mpd);

  EXPECT_EQ(mpd.type_, "static");
  EXPECT_TRUE(mpd.utc_timings_.empty());
  EXPECT_EQ(period.start_, c.ended_start * second_us);
  // The last Period lasts until the presentation ends.
  EXPECT_EQ(period.duration_, 0u);
  EXPECT_EQ(mpd.media_presentation_duration_, (c.ended_start + c.ended_duration) * second_us);
  for(std::size_t i = 0; i != before.size(); ++i)
    EXPECT_DOUBLE_EQ(first_segment_time(period, *period.adaptation_sets_[i].segment_template_),
                     before[i]);
  mpd::event_stream_t const& moved = period.event_streams_.front();
  EXPECT_DOUBLE_EQ(double(period.start_) / second_us +
                     (double(moved.events_.front().presentation_time_) -
                      double(moved.presentation_time_offset_)) / moved.timescale_,
                   double(c.start + c.video_first + 1));
}

// A point stamped from zero whose window starts at 0, one whose DVR window
// has moved on, one stamped with the wall clock (its media 56 years after
// the Period's start; the earlier track sets the start, to its whole
// second, and ends first, which sets the end), and a number template, whose
// offset would renumber its segments and whose end stays.
INSTANTIATE_TEST_SUITE_P(
  periods, mpd_live_end_test,
  ::testing::Values(case_t{"from_zero", 0, 0, 0, false, 0, 8},
                    case_t{"moved_window", 0, 10, 10, false, 10, 8},
                    case_t{"wall_clock", 0, 1797706837, 1797706838, false, 1797706837, 8},
                    case_t{"later_period", 30, 2, 3, false, 32, 8},
                    case_t{"numbered", 0, 10, 10, true, 0, 18}),
  [](::testing::TestParamInfo<case_t> const& info) { return std::string(info.param.name); });

// The presentation ends where the first of its audio and video tracks
// ends, which every player's buffer of each reaches: an encoder's audio
// ends some milliseconds before or after its video, and a player waits
// for good where the shorter one stops, short of a longer presentation.
// Other tracks do not count beside audio and video; a number template
// keeps the Period's end.
TEST(mpd_live_end, ends_where_every_track_has_media)
{
  struct track_t
  {
    char const* type;
    uint32_t timescale;
    uint64_t first; // ticks
    uint64_t duration;
    uint32_t count; // 0: a number template
  };
  struct end_case_t
  {
    char const* name;
    std::vector<track_t> tracks;
    uint64_t period_duration_us; // while live: to the latest end
    uint64_t end_us;
  } const cases[] = {
    { "audio 80 ms after the video",
      { { "video", 12800, 0, 25600, 6 }, { "audio", 48000, 0, 96640, 6 } },
      12080000, 12000000 },
    // HLS-TS: audio from 1.458666 s, video from 1.48 s; the Period starts
    // at 1 s once ended.
    { "audio 10.7 ms after the video, both 1.4 s in",
      { { "video", 90000, 133200, 180000, 6 }, { "audio", 48000, 70016, 96256, 6 } },
      13490666, 13480000 },
    { "audio 0.6 s before the video",
      { { "video", 90000, 0, 180000, 6 }, { "audio", 48000, 0, 91200, 6 } },
      12000000, 11400000 },
    // Microseconds rounded down: never past the last frame.
    { "an end between two microseconds",
      { { "video", 90000, 0, 180000, 6 }, { "audio", 48000, 0, 96001, 5 } },
      12000000, 10000104 },
    { "a text track ending first does not count",
      { { "video", 90000, 0, 180000, 4 }, { "text", 1000, 0, 1000, 2 } },
      8000000, 8000000 },
    { "subtitles alone decide",
      { { "text", 1000, 0, 2000, 3 } },
      8000000, 6000000 },
    { "a number template keeps the end",
      { { "video", 90000, 0, 180000, 0 }, { "audio", 48000, 0, 96000, 4 } },
      8500000, 8500000 },
  };
  for(end_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    mpd::mpd_t mpd = make_live_mpd();
    mpd::period_t& period = mpd.periods_.emplace_back();
    period.duration_ = c.period_duration_us;
    for(track_t const& track : c.tracks)
    {
      period.adaptation_sets_.push_back(make_set(
        make_template(track.timescale, 0, track.first, track.duration, track.count)));
      period.adaptation_sets_.back().content_type_ = track.type;
    }
    end_live_presentation(mpd);
    EXPECT_EQ(mpd.media_presentation_duration_, c.end_us);
  }
}

// Each Period of a presentation that an encoder restart cut in two starts
// at its own media and lasts until the next one starts, the hole between
// their media included; the presentation lasts to the end of the last one.
// The last Period has no duration of its own: a player that sums the
// Periods' durations would take the presentation for ending before its
// last Period does, as the first Period starts after 0.
TEST(mpd_live_end, periods_last_until_the_next_starts)
{
  struct period_case_t
  {
    char const* name;
    uint32_t timescale;
    // Where each Period starts while live and its first segment begins
    // (seconds of presentation time), with 4 segments of 2 s.
    uint64_t starts[2];
    uint64_t firsts[2];
    // Where each starts once ended, and where the presentation ends.
    uint64_t ended_starts[2];
    uint64_t end;
  } const cases[] = {
    // A DVR window that has moved on, and a take-over 7 s after the first
    // encoder's last segment, whose Period starts with its media.
    { "from_zero", 1000, { 0, 19 }, { 4, 19 }, { 4, 19 }, 27 },
    // Stamped with the wall clock: the first Period starts 56 years on.
    { "wall_clock", 48000, { 0, 1797706860 }, { 1797706837, 1797706860 },
      { 1797706837, 1797706860 }, 1797706868 },
  };
  for(period_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    mpd::mpd_t mpd = make_live_mpd();
    std::vector<double> before;
    for(std::size_t i = 0; i != 2; ++i)
    {
      mpd::period_t& period = mpd.periods_.emplace_back();
      period.start_ = c.starts[i] * second_us;
      period.duration_ = (c.firsts[i] + 8 - c.starts[i]) * second_us;
      // Media times are presentation times, as in a live MPD's first Period.
      uint64_t const offset = c.starts[i] * c.timescale;
      uint64_t const first = c.firsts[i] * c.timescale;
      period.adaptation_sets_.push_back(
        make_set(make_template(c.timescale, offset, first, 2 * c.timescale, 4)));
      before.push_back(first_segment_time(period, *period.adaptation_sets_[0].segment_template_));
    }
    end_live_presentation(mpd);
    for(std::size_t i = 0; i != 2; ++i)
    {
      mpd::period_t const& period = mpd.periods_[i];
      EXPECT_EQ(period.start_, c.ended_starts[i] * second_us) << i;
      EXPECT_DOUBLE_EQ(first_segment_time(period, *period.adaptation_sets_[0].segment_template_),
                       before[i]) << i;
    }
    EXPECT_EQ(mpd.periods_[0].duration_, mpd.periods_[1].start_ - mpd.periods_[0].start_);
    EXPECT_EQ(mpd.periods_[1].duration_, 0u);
    EXPECT_EQ(mpd.media_presentation_duration_, c.end * second_us);
  }
}

} // namespace
