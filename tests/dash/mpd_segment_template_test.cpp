// Segment templates of MPD AdaptationSets and the presentation time offset
// of a Period: the offset (earliest start) and duration (to the latest
// end) from the timelines of audio and video, templates by number
// (duration, startNumber, endNumber) and by time (SegmentTimeline runs), the template URLs of each output, and the
// failures of timelines that cannot be described.
#include "dash/mpd_segment_template.h"

#include "dash/mpd_presentation_time_offset.h"
#include "dash/mpd_test_util.h"
#include "hls/hls_test_media.h"
#include "manifest/client_manifest.h"
#include "mpd/mpd_writer.h"
#include "xml/mp4_xml_writer.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

constexpr uint64_t second = 1000000;

// A presentation source that only says whether it is live and has ended.
class source_t : public create_client_manifest
{
public:
  source_t(mp4_process_context_t& context, ism_t& ism, bool live, bool ended)
    : create_client_manifest(context, ism, playout_format_mpd)
  {
    is_live_ = live;
    is_ended_ = ended;
  }
  std::vector<emsg_t> get_event_messages() override { return {}; }
  fragment_timelines_t get_fragment_timelines(smil_switch_t const&) override
  {
    return {};
  }
};

// `count` fragments of `duration` from `start`.
fragment_timeline_t make_timeline(uint32_t timescale, uint64_t start,
                                  uint64_t duration, uint32_t count)
{
  fragment_timeline_t timeline;
  timeline.timescale_ = timescale;
  for(uint32_t i = 0; i != count; ++i)
    timeline.add(start + i * duration, duration);
  return timeline;
}

mpd::period_t make_period(std::vector<std::string> const& content_types)
{
  mpd::period_t period;
  for(std::string const& type : content_types)
  {
    period.adaptation_sets_.emplace_back();
    period.adaptation_sets_.back().content_type_ = type;
  }
  return period;
}

struct fixture_t
{
  hls_context_t context;
  ism_t ism{url_t("http://origin/movie.ism")};
  mpd::mpd_t mpd{url_t("http://origin/movie.ism/.mpd")};

  frac64_t offset_of(std::vector<fragment_timeline_t> const& timelines,
                     mpd::period_t& period, bool live = false, bool ended = false)
  {
    source_t const source(context.context, ism, live, ended);
    return get_presentation_time_offset(source, timelines, period);
  }

  std::shared_ptr<mpd::segment_template_t>
  make(fragment_timeline_t const& timeline, mpd::period_t const& period,
       frac64_t const& offset, bool transport_stream = false,
       bool thumbnail = false)
  {
    return create_segment_template(context.context, timeline, ism, mpd, period,
                                   offset, transport_stream, thumbnail);
  }
};

TEST(mpd_segment_template, video_starting_40_ms_after_audio)
{
  fixture_t f;
  // 10 s of audio at 48 kHz from 0; video at 90 kHz from 0.04 s to 9.94 s.
  fragment_timeline_t const audio = make_timeline(48000, 0, 96000, 5);
  fragment_timeline_t const video = make_timeline(90000, 3600, 178200, 5);
  mpd::period_t period = make_period({"audio", "video", "text"});
  // The text timeline starts later but does not count beside audio and video.
  fragment_timeline_t const text = make_timeline(1000, 5000, 1000, 2);
  frac64_t const offset = f.offset_of({audio, video, text}, period);
  // The Period starts with the audio: the video's first frame lies 0.04 s
  // into it, as in every other output.
  EXPECT_EQ(offset, frac64_t(0, 1));
  // The latest end (audio, 10 s) minus the earliest start.
  EXPECT_EQ(period.duration_, 10000000u);

  auto const video_template = f.make(video, period, offset);
  auto const audio_template = f.make(audio, period, offset);
  EXPECT_EQ(video_template->timescale_, 90000u);
  EXPECT_EQ(video_template->presentation_time_offset_, 0u);
  EXPECT_EQ(audio_template->timescale_, 48000u);
  EXPECT_EQ(audio_template->presentation_time_offset_, 0u);
}

// Audio behind an empty edit of 0.476 s, video from 0 (29.97 fps): one
// offset for both sets, the video's start, so that the audio's first
// segment lies 0.476 s into the Period; the Period ends with the last
// track. Tracks that start together at 100 s share that offset.
TEST(mpd_segment_template, audio_starting_after_video)
{
  fixture_t f;
  fragment_timeline_t const video = make_timeline(30000, 0, 60060, 10);
  fragment_timeline_t const audio = make_timeline(48000, 22848, 96000, 10);
  mpd::period_t period = make_period({"video", "audio"});
  frac64_t const offset = f.offset_of({video, audio}, period);
  EXPECT_EQ(offset, frac64_t(0, 1));
  // Audio ends at (22848 + 960000) / 48000 s = 20.476 s, after the video's
  // 20.02 s.
  EXPECT_EQ(period.duration_, 20476000u);
  EXPECT_EQ(f.make(video, period, offset)->presentation_time_offset_, 0u);
  EXPECT_EQ(f.make(audio, period, offset)->presentation_time_offset_, 0u);

  fragment_timeline_t const late_video = make_timeline(30000, 3000000, 60060, 10);
  fragment_timeline_t const late_audio = make_timeline(48000, 4800000, 96000, 10);
  mpd::period_t late = make_period({"video", "audio"});
  frac64_t const late_offset = f.offset_of({late_video, late_audio}, late);
  EXPECT_EQ(late_offset, frac64_t(100, 1));
  EXPECT_EQ(f.make(late_video, late, late_offset)->presentation_time_offset_, 3000000u);
  EXPECT_EQ(f.make(late_audio, late, late_offset)->presentation_time_offset_, 4800000u);
}

TEST(mpd_segment_template, offset_and_duration_cases)
{
  fixture_t f;
  struct case_t
  {
    char const* name;
    std::vector<std::string> types;
    std::vector<fragment_timeline_t> timelines;
    bool live;
    bool ended;
    frac64_t offset;
    uint64_t duration;
  };
  std::vector<case_t> const cases = {
    {"a text set alone decides",
     {"text"}, {make_timeline(1000, 2000, 2000, 4)}, false, false,
     frac64_t(2, 1), 8 * second},
    {"a live presentation going on has no duration",
     {"video"}, {make_timeline(90000, 9000000, 180000, 3)}, true, false,
     frac64_t(100, 1), 0},
    {"an ended live presentation has one",
     {"video"}, {make_timeline(90000, 9000000, 180000, 3)}, true, true,
     frac64_t(100, 1), 6 * second},
    // Beyond a microsecond, a time counts up to the tick after it.
    {"timescales finer than microseconds",
     {"audio"}, {make_timeline(10000000, 0, 20000000, 1)}, false, false,
     frac64_t(0, 1), 2 * second},
  };
  for(case_t const& c : cases)
  {
    mpd::period_t period = make_period(c.types);
    EXPECT_EQ(f.offset_of(c.timelines, period, c.live, c.ended), c.offset) << c.name;
    EXPECT_EQ(period.duration_, c.duration) << c.name;
  }
}

// An audio or video track without a fragment (a live publishing point in
// the first moments of a push, before each track stored one inside the
// window) leaves nothing to describe yet: 404, as for an HLS playlist,
// not an assertion.
TEST(mpd_segment_template, timelines_that_cannot_set_the_offset_fail)
{
  fixture_t f;
  mpd::period_t period = make_period({"audio", "video"});
  fragment_timeline_t const audio = make_timeline(48000, 0, 96000, 1);
  for(bool const live : {false, true})
    expect_failure_containing([&] { f.offset_of({audio, fragment_timeline_t()}, period, live); },
                              TROV_404, "No fragments for the video");
  mpd::period_t empty = make_period({});
  expect_failure_containing([&] { f.offset_of({}, empty); }, TROV_500, "has_timeline");
}

TEST(mpd_segment_template, number_mode_duration_and_start_number)
{
  fixture_t f;
  f.ism.mpd_minimum_fragment_length = frac32_t(2, 1);
  f.ism.mpd_segment_template = mpd_segment_template_number;
  struct case_t
  {
    char const* name;
    frac64_t offset;
    uint64_t period_duration;
    uint32_t fragments;
    uint64_t start_number;
    uint64_t end_number;
    int64_t ept_delta;
  };
  std::vector<case_t> const cases = {
    {"offset 0", frac64_t(0, 1), 10 * second, 5, 1, 0, 0},
    {"offset 10 s", frac64_t(10, 1), 10 * second, 5, 6, 0, -900000},
    // Six 2-s slots in 10.5 s, five fragments stored.
    {"a last slot without fragment", frac64_t(0, 1), 10500000, 5, 1, 5, 0},
    {"a last short fragment", frac64_t(0, 1), 10500000, 6, 1, 0, 0},
  };
  for(case_t const& c : cases)
  {
    mpd::period_t period = make_period({"video"});
    period.duration_ = c.period_duration;
    fragment_timeline_t const timeline = make_timeline(90000, 0, 180000, c.fragments);
    auto const t = f.make(timeline, period, c.offset);
    EXPECT_EQ(t->timescale_, 90000u) << c.name;
    EXPECT_EQ(t->duration_, 180000u) << c.name;
    EXPECT_EQ(t->start_number_, c.start_number) << c.name;
    EXPECT_EQ(t->end_number_, c.end_number) << c.name;
    EXPECT_EQ(t->ept_delta_, c.ept_delta) << c.name;
    EXPECT_EQ(t->segment_timeline_, nullptr) << c.name;
    EXPECT_EQ(t->media_, "movie-$RepresentationID$-$Number$.m4s") << c.name;
    EXPECT_EQ(t->initialization_, "movie-$RepresentationID$.dash") << c.name;
  }

  // A dynamic MPD never ends the numbers.
  f.mpd.type_ = "dynamic";
  mpd::period_t period = make_period({"video"});
  period.duration_ = 10500000;
  EXPECT_EQ(f.make(make_timeline(90000, 0, 180000, 5), period, frac64_t())->end_number_,
            0u);
}

// Players ask a number template for every segment its duration fits into
// the Period, rounded up, whatever endNumber says: where audio outlasts the
// grid of its six fragments by a partial AAC frame, the Period ends with
// the grid, and no seventh segment is announced. A time template's Period
// keeps the latest end; so does one whose grid reaches past it.
TEST(mpd_segment_template, numbered_periods_end_with_the_grid)
{
  struct case_t
  {
    char const* name;
    bool number;
    fragment_timeline_t audio;
    uint64_t duration;
    bool changed;
  };
  fragment_timeline_t const video = make_timeline(90000, 0, 180000, 6);
  fragment_timeline_t long_tail = make_timeline(48000, 0, 96000, 5);
  long_tail.add(480000, 97024);
  std::vector<case_t> const cases = {
    {"number, audio past the grid", true, long_tail, 12 * second, true},
    {"time, audio past the grid", false, long_tail, 12021333, false},
    {"number, media within the grid", true, make_timeline(48000, 0, 96000, 6),
     12 * second, false},
  };
  for(case_t const& c : cases)
  {
    fixture_t f;
    f.ism.mpd_minimum_fragment_length = frac32_t(2, 1);
    f.ism.mpd_segment_template =
      c.number ? mpd_segment_template_number : mpd_segment_template_time;
    mpd::period_t period = make_period({"video", "audio"});
    std::vector<fragment_timeline_t> const timelines = {video, c.audio};
    frac64_t const offset = f.offset_of(timelines, period);
    for(std::size_t i = 0; i != timelines.size(); ++i)
      period.adaptation_sets_[i].segment_template_ = f.make(timelines[i], period, offset);
    EXPECT_EQ(fit_period_to_numbered_segments(timelines, period), c.changed) << c.name;
    EXPECT_EQ(period.duration_, c.duration) << c.name;
    if(!c.number)
      continue;
    // Made again for the Period as it is now: six segments, no endNumber.
    for(std::size_t i = 0; i != timelines.size(); ++i)
      EXPECT_EQ(f.make(timelines[i], period, offset)->end_number_, 0u) << c.name;
  }
}

TEST(mpd_segment_template, time_mode_lists_the_runs)
{
  fixture_t f;
  f.ism.mpd_segment_template = mpd_segment_template_time;
  fragment_timeline_t timeline;
  timeline.timescale_ = 1000;
  timeline.times_ = {{0, 2000, 3}, {8000, 0, 0}, {8000, 1500, 0}, {12000, 2000, 1}};
  timeline.size_ = 8;
  mpd::period_t const period = make_period({"audio"});
  auto const t = f.make(timeline, period, frac64_t(0, 1));
  ASSERT_NE(t->segment_timeline_, nullptr);
  std::vector<mpd::segment_timeline_entry_t> const& s = t->segment_timeline_->entries_;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].t_, 0u);
  EXPECT_EQ(s[0].d_, 2000u);
  EXPECT_EQ(s[0].r_, 3u);
  EXPECT_EQ(s[1].t_, 8000u);
  EXPECT_EQ(s[1].d_, 1500u);
  EXPECT_EQ(s[1].r_, 0u);
  EXPECT_EQ(s[2].t_, 12000u);
  EXPECT_EQ(s[2].r_, 1u);
  EXPECT_EQ(t->duration_, 0u);
  EXPECT_EQ(t->media_, "movie-$RepresentationID$-$Time$.dash");
  EXPECT_EQ(t->time_shift_buffer_depth_, 0u);
}

TEST(mpd_segment_template, template_urls_by_output_and_mode)
{
  fixture_t f;
  f.ism.mpd_minimum_fragment_length = frac32_t(2, 1);
  fragment_timeline_t const timeline = make_timeline(1000, 0, 2000, 3);
  mpd::period_t const period = make_period({"video"});
  struct case_t
  {
    mpd_segment_template_t mode;
    bool transport_stream;
    bool thumbnail;
    std::string initialization;
    std::string media;
  };
  std::vector<case_t> const cases = {
    {mpd_segment_template_time, false, false, "movie-$RepresentationID$.dash",
     "movie-$RepresentationID$-$Time$.dash"},
    {mpd_segment_template_number, false, false, "movie-$RepresentationID$.dash",
     "movie-$RepresentationID$-$Number$.m4s"},
    {mpd_segment_template_time, true, false, "", "movie-$RepresentationID$-$Number$.ts"},
    {mpd_segment_template_number, true, false, "",
     "movie-$RepresentationID$-$Number$.ts"},
    {mpd_segment_template_time, false, true, "", "movie-$RepresentationID$-t-$Time$.jpg"},
    {mpd_segment_template_number, false, true, "",
     "movie-$RepresentationID$-n-$Number$.jpg"},
  };
  for(case_t const& c : cases)
  {
    f.ism.mpd_segment_template = c.mode;
    auto const t = f.make(timeline, period, frac64_t(), c.transport_stream, c.thumbnail);
    EXPECT_EQ(t->initialization_, c.initialization) << c.media;
    EXPECT_EQ(t->media_, c.media);
  }
  // A thumbnail tile lasts as long as the longest fragment.
  f.ism.mpd_segment_template = mpd_segment_template_number;
  EXPECT_EQ(f.make(timeline, period, frac64_t(), false, true)->duration_, 2000u);
}

// A live timeline without a fixed duration numbers its transport-stream
// segments only by their place in a window that slides: they are named by
// time; with the number template they keep their numbers on the grid.
TEST(mpd_segment_template, live_transport_stream_segments_by_time)
{
  hls_context_t context;
  ism_t ism{url_t("http://origin/channel.isml")};
  mpd::mpd_t mpd{url_t("http://origin/channel.isml/.mpd")};
  mpd.type_ = "dynamic";
  fragment_timeline_t const timeline = make_timeline(90000, 900000, 180000, 3);
  mpd::period_t const period = make_period({"video"});
  auto const by_time =
    create_segment_template(context.context, timeline, ism, mpd, period, frac64_t(), true, false);
  EXPECT_EQ(by_time->media_, "channel-$RepresentationID$-t-$Time$.ts");
  ASSERT_NE(by_time->segment_timeline_, nullptr);
  ASSERT_EQ(by_time->segment_timeline_->entries_.size(), 1u);
  EXPECT_EQ(by_time->segment_timeline_->entries_[0].t_, 900000u);

  ism.mpd_minimum_fragment_length = frac32_t(2, 1);
  auto const by_number =
    create_segment_template(context.context, timeline, ism, mpd, period, frac64_t(), true, false);
  EXPECT_EQ(by_number->media_, "channel-$RepresentationID$-$Number$.ts");
  EXPECT_EQ(by_number->duration_, 180000u);
}

TEST(mpd_segment_template, thumbnail_sets_by_their_essential_properties)
{
  mpd::descriptor_t const tile{"http://dashif.org/guidelines/thumbnail_tile", "10x1", {}};
  mpd::descriptor_t const trick{"http://dashif.org/guidelines/trickmode", "1", {}};
  mpd::adaptation_set_t set;
  set.representations_.resize(2);
  EXPECT_FALSE(is_thumbnail_adaptation_set(set));
  set.representations_[1].common_.essential_properties_ = {trick};
  EXPECT_FALSE(is_thumbnail_adaptation_set(set));
  set.representations_[1].common_.essential_properties_.push_back(tile);
  EXPECT_TRUE(is_thumbnail_adaptation_set(set));
  // Hoisted to the set.
  set.representations_[1].common_.essential_properties_.clear();
  set.common_.essential_properties_ = {tile};
  EXPECT_TRUE(is_thumbnail_adaptation_set(set));
}

TEST(mpd_segment_template, template_url_names_and_queries)
{
  fixture_t f;
  EXPECT_EQ(make_template_url(f.ism, f.mpd, ".dash"), "movie-$RepresentationID$.dash");
  f.mpd.base_url_ = url_t("http://origin/movie.ism/?token=abc");
  EXPECT_EQ(make_template_url(f.ism, f.mpd, "-$Time$.dash"),
            "movie-$RepresentationID$-$Time$.dash?token=abc");
  f.mpd.base_url_ = url_t();
  // The name is a path: escaped, and kept from reading as a scheme.
  f.ism.presentation_name = "a b:c";
  EXPECT_EQ(make_template_url(f.ism, f.mpd, ".dash"),
            "./a%20b:c-$RepresentationID$.dash");
}

TEST(mpd_segment_template, live_templates_keep_their_time_shift_span)
{
  fixture_t f;
  f.mpd.type_ = "dynamic";
  fragment_timeline_t const timeline = make_timeline(3, 3, 2, 4);
  mpd::period_t const period = make_period({"video"});
  EXPECT_EQ(f.make(timeline, period, frac64_t())->time_shift_buffer_depth_, 0u);
  f.context.context.dynamic_time_shift_buffer_depth_ = 1;
  // 8 ticks of 1/3 s, rounded up.
  EXPECT_EQ(f.make(timeline, period, frac64_t())->time_shift_buffer_depth_, 2666667u);
  EXPECT_EQ(f.make(fragment_timeline_t(), period, frac64_t())->time_shift_buffer_depth_,
            0u);
}

TEST(mpd_segment_template, live_timelines_before_wall_clock_times)
{
  struct case_t
  {
    char const* name;
    uint32_t dvr_window_length;
    int64_t availability_start_time;
    bool ended;
    frac64_t offset;
    int64_t moved_availability_start_time;
    uint64_t period_duration;
    std::string text;
  };
  int64_t const wall_clock = 1393677381000000;
  std::vector<case_t> const cases = {
    {"no DVR window: the availability start moves", 0, 0, false, frac64_t(100, 1),
     100 * int64_t(second), 0, "availabilityStartTime=\"1970-01-01T00:01:40Z\""},
    {"a DVR window: the offset goes", 30, 0, false, frac64_t(), 0, 0,
     "availabilityStartTime=\"1970-01-01T00:00:00Z\""},
    {"ended with a DVR window: the Period runs from 0 to the last end", 30, 0, true,
     frac64_t(), 0, 106 * second, "mediaPresentationDuration=\"PT1M46S\""},
    {"ended without one: the Period lasts its fragments", 0, 0, true, frac64_t(100, 1),
     100 * int64_t(second), 6 * second, "mediaPresentationDuration=\"PT6S\""},
    {"wall-clock times stay", 0, wall_clock, false, frac64_t(100, 1), wall_clock, 0,
     "availabilityStartTime=\"2014-03-01T12:36:21Z\""},
  };
  for(case_t const& c : cases)
  {
    fixture_t f;
    f.ism.dvr_window_length = c.dvr_window_length;
    f.mpd.type_ = "dynamic";
    f.mpd.availability_start_time_ = c.availability_start_time;
    mpd::period_t period = make_period({"video"});
    // The first fragment at 100 s.
    frac64_t offset = f.offset_of({make_timeline(90000, 9000000, 180000, 3)}, period,
                                  true, c.ended);
    adjust_presentation_time_offset(f.ism, f.mpd, period, offset);
    EXPECT_EQ(offset, c.offset) << c.name;
    EXPECT_EQ(f.mpd.availability_start_time_, c.moved_availability_start_time) << c.name;
    EXPECT_EQ(period.start_, 0u) << c.name;
    EXPECT_EQ(period.duration_, c.period_duration) << c.name;
    f.mpd.periods_.push_back(period);
    f.mpd.media_presentation_duration_ = period.duration_;
    EXPECT_NE(render_mpd(f.mpd).find(c.text), std::string::npos) << c.name;
  }
}

TEST(mpd_segment_template, period_start_and_added_offset_options)
{
  fixture_t f;
  f.ism.mpd_period_start = 5;
  f.ism.mpd_presentation_time_offset = frac64_t(1, 2);
  // A static MPD: the Period start option is for live ones only.
  mpd::period_t period = make_period({"video"});
  frac64_t offset = frac64_t(3600, 90000);
  adjust_presentation_time_offset(f.ism, f.mpd, period, offset);
  EXPECT_EQ(period.start_, 0u);
  EXPECT_EQ(offset, frac64_t(27, 50));
  EXPECT_EQ(f.make(make_timeline(90000, 3600, 90000, 2), period, offset)
              ->presentation_time_offset_,
            48600u);

  f.mpd.type_ = "dynamic";
  f.mpd.availability_start_time_ = 1393677381000000;
  frac64_t live_offset = frac64_t(10, 1);
  adjust_presentation_time_offset(f.ism, f.mpd, period, live_offset);
  EXPECT_EQ(period.start_, 5 * second);
  EXPECT_EQ(live_offset, frac64_t(21, 2));

  // A sum whose denominator needs more than 32 bits.
  f.ism.mpd_presentation_time_offset = frac64_t(1, 4294967291u);
  frac64_t odd = frac64_t(1, 4294967279u);
  expect_failure_containing(
    [&] { adjust_presentation_time_offset(f.ism, f.mpd, period, odd); }, TROV_500,
    "y <= UINT32_MAX");
}

// Tiles of uneven or overlong durations are media the template cannot
// describe (415); a configured duration too long for the timescale is not.
TEST(mpd_segment_template, durations_that_do_not_fit_fail)
{
  fixture_t f;
  f.ism.mpd_segment_template = mpd_segment_template_number;
  f.ism.mpd_minimum_fragment_length = frac32_t(2, 1);
  mpd::period_t const period = make_period({"image"});
  fragment_timeline_t uneven;
  uneven.timescale_ = 1000;
  uneven.add(0, 2000);
  uneven.add(2000, 3000);
  uneven.add(5000, 3000);
  expect_failure_containing([&] { f.make(uneven, period, frac64_t(), false, true); },
                            TROV_415, "fragment_timeline.is_fixed_duration()");
  fragment_timeline_t const long_tile = make_timeline(1000, 0, UINT32_MAX, 1);
  expect_failure_containing([&] { f.make(long_tile, period, frac64_t(), false, true); },
                            TROV_415, "base_duration < UINT32_MAX");
  // 3 hours at 1 MHz does not fit a 32-bit duration.
  f.ism.mpd_minimum_fragment_length = frac32_t(10800, 1);
  expect_failure_containing(
    [&] { f.make(make_timeline(1000000, 0, 1000, 1), period, frac64_t()); }, TROV_500,
    "r <= std::numeric_limits<uint32_t>::max()");
}

} // namespace
