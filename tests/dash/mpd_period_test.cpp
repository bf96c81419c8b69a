// Periods of an MPD: one Period through the gaps of a presentation, or one
// per contiguous stretch with `mpd_multi_period`, their ids and BaseURLs;
// the multiplexed AdaptationSet of MPEG-2 TS output; side-car WebVTT
// AdaptationSets. The documents pass xmllint and mpd-parser reads the
// Periods' Representations.
#include "dash/mpd_period.h"

#include "dash/mpd_adaptation_set.h"
#include "dash/mpd_adaptation_set_finish.h"
#include "dash/mpd_period_steps.h"
#include "dash/mpd_test_util.h"
#include "metadata/event_streams.h"
#include "hls/hls_test_media.h"
#include "manifest/track_description.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

// Video and audio of two stretches with a gap from 4 s to 6 s; the video's
// timelines in its media timescale of 12800, the audio's in 48000.
struct gap_fixture_t
{
  gap_fixture_t() : source(context.context, ism, playout_format_mpd)
  {
    // Each run gives timescale, first tick, ticks per fragment and fragment count. 25600 / 12800
    // is 2 s, so two fragments cover 0 to 4 s; the second run starts at 76800 / 12800 = 6 s and
    // ends at 10 s.
    source.timelines_["video"].timelines_ = {make_timeline_run(12800, 0, 25600, 2),
                                             make_timeline_run(12800, 76800, 25600, 2)};
    // The audio breaks at the same times as the video: 288000 / 48000 is 6 s. Both tracks need the
    // same number of stretches, or they cannot be split into Periods together.
    source.timelines_["audio"].timelines_ = {make_timeline_run(48000, 0, 96000, 2),
                                             make_timeline_run(48000, 288000, 96000, 2)};
    // The track names repeat the keys under which the timelines are stored above; keep the two in
    // step.
    groups = {{record(tracks().video, "video")}, {record(tracks().audio, "audio")}};
  }

  // Members are built in the order they are declared, and the constructor of `source` takes both
  // `ism` and `context`, so these two must stay above it.
  ism_t ism{url_t("http://origin/movie.ism")};
  hls_context_t context;
  test_source_t source;
  std::vector<track_group_t> groups;
};

TEST(mpd_period, one_period_through_the_gap_or_one_per_stretch)
{
  // This stands before the fixture because the fixture's constructor already reads tracks().
  REQUIRE_TRACKS();
  gap_fixture_t f;
  multi_periods_t const single(f.groups, f.source, f.ism);
  ASSERT_EQ(single.size_, 1u);
  // The result has one timeline per track group, in the order of the groups: video at 0, audio at
  // 1.
  std::vector<fragment_timeline_t> const merged = single.get_period_timelines(0);
  ASSERT_EQ(merged.size(), 2u);
  // The video in the MPEG-DASH timescale of its 25 frames a second.
  uint32_t const video_timescale = get_output_timescale(tracks().video, playout_format_mpd);
  EXPECT_EQ(merged[0].timescale_, video_timescale);
  EXPECT_EQ(merged[0].get_start_time(), 0u);
  EXPECT_EQ(merged[0].get_end_time(), uint64_t(10) * video_timescale);
  EXPECT_EQ(merged[1].get_end_time(), uint64_t(10) * merged[1].timescale_);

  // The switch is set before a second object is built; `single` was made without it and is not
  // used again.
  f.ism.mpd_multi_period = true;
  multi_periods_t const multi(f.groups, f.source, f.ism);
  ASSERT_EQ(multi.size_, 2u);
  std::vector<fragment_timeline_t> const second = multi.get_period_timelines(1);
  // The second stretch keeps its place on the presentation's timeline: it starts at 6 s and is not
  // moved back to zero.
  EXPECT_EQ(second[0].get_start_time(), uint64_t(6) * video_timescale);
  EXPECT_EQ(second[1].get_start_time(), uint64_t(6) * second[1].timescale_);

  // Two Periods, each with AdaptationSets numbered from 1.
  mpd::mpd_t mpd(url_t(""));
  mpd.profiles_.push_back(mpd_profile_live);
  for(uint32_t i = 0; i != multi.size_; ++i)
  {
    // The reference is used only within this turn of the loop, as the next add_period grows the
    // list it points into.
    mpd::period_t& period = add_period(mpd, f.ism);
    output_mpd_mp4(period, f.groups, f.ism);
    // Times are in microseconds. The second Period starts at 6 s and each lasts 4 s, which leaves
    // the gap from 4 s to 6 s outside both.
    period.start_ = i * 6000000;
    period.duration_ = 4000000;
  }
  ASSERT_EQ(mpd.periods_.size(), 2u);
  EXPECT_EQ(mpd.periods_[0].id_, "1");
  EXPECT_EQ(mpd.periods_[1].id_, "2");
  EXPECT_EQ(mpd.periods_[1].adaptation_sets_[0].id_, "1");
  EXPECT_EQ(mpd.periods_[1].adaptation_sets_[1].id_, "2");
  EXPECT_EQ(mpd.periods_[0].base_url_.to_string(), "dash/");
  for(mpd::period_t& period : mpd.periods_)
    for(mpd::adaptation_set_t& set : period.adaptation_sets_)
      update_adaptation_attributes(set);
  // This is where the second Period ends, 6 s + 4 s. The gap counts, so it is more than the 8 s
  // the two durations add up to.
  mpd.media_presentation_duration_ = 10000000;

  temp_dir_t dir;
  std::string const path = write_checked_mpd(dir, mpd);
  if(!have_program("node"))
    QUILLON_SKIP_WITHOUT_PEER("node is not installed");
  std::vector<double> starts;
  for(ptree const& r : player_representations(path))
    starts.push_back(r.get<double>("periodStart"));
  // Two Periods with one video and one audio Representation each give four entries, the first
  // Period's before the second's.
  EXPECT_EQ(starts, (std::vector<double>{0, 0, 6, 6}));
}

TEST(mpd_period, period_steps_place_events_and_templates)
{
  REQUIRE_TRACKS();
  gap_fixture_t f;
  f.ism.mpd_multi_period = true;
  // Without this switch the source's events are not collected for a Period at all.
  f.ism.timed_metadata = true;
  f.ism.mpd_segment_template = mpd_segment_template_time;
  emsg_t event;
  event.scheme_id_uri = "urn:example:events";
  event.value = "1";
  event.timescale_ = 1000;
  // 7000 ticks of 1000 a second is 7 s, and the event lasts 0.5 s, so it lies wholly within the
  // stretch from 6 s to 10 s.
  event.presentation_time_ = 7000;
  event.event_duration_ = 500;
  event.id_ = 9;
  f.source.events_ = {event};
  // The other test that writes events registers the same writer, so neither relies on the order in
  // which tests run.
  mpd::register_event_stream_writer(&write_event_stream);

  mpd::mpd_t mpd(url_t(""));
  mpd.profiles_.push_back(mpd_profile_live);
  multi_periods_t const periods(f.groups, f.source, f.ism);
  // One call per stretch does what the first test put together by hand: it adds the Period, fills
  // its AdaptationSets and sets its duration. The index picks the stretch.
  for(uint32_t i = 0; i != periods.size_; ++i)
    add_mpd_period(f.context.context, f.ism, f.source, mpd, f.groups, periods, i, false);
  ASSERT_EQ(mpd.periods_.size(), 2u);
  // Fragments of 2 seconds.
  EXPECT_EQ(mpd.max_segment_duration_, 2000000u);
  // The event at 7 s falls into the second stretch only.
  EXPECT_TRUE(mpd.periods_[0].event_streams_.empty());
  ASSERT_EQ(mpd.periods_[1].event_streams_.size(), 1u);
  EXPECT_EQ(mpd.periods_[1].event_streams_[0].events_.size(), 1u);
  for(mpd::period_t& period : mpd.periods_)
  {
    EXPECT_EQ(period.duration_, 4000000u) << period.id_;
    for(mpd::adaptation_set_t& set : period.adaptation_sets_)
    {
      EXPECT_TRUE(set.segment_template_) << period.id_;
      update_adaptation_attributes(set);
    }
    mpd.media_presentation_duration_ += period.duration_;
  }
  temp_dir_t dir;
  std::string const path = write_checked_mpd(dir, mpd);
  if(!have_program("node"))
    QUILLON_SKIP_WITHOUT_PEER("node is not installed");
  EXPECT_EQ(player_representations(path).size(), 4u);
}

TEST(mpd_period, stretches_that_differ_cannot_share_periods)
{
  REQUIRE_TRACKS();
  gap_fixture_t f;
  // Dropping the audio's second run leaves it one stretch against the video's two.
  f.source.timelines_["audio"].timelines_.resize(1);
  // Through the gaps they are one Period all the same.
  EXPECT_EQ(multi_periods_t(f.groups, f.source, f.ism).size_, 1u);
  f.ism.mpd_multi_period = true;
  expect_failure_containing([&] { multi_periods_t(f.groups, f.source, f.ism); },
                            TROV_415, "first->size() == size_");
  // The audio is still one stretch short here, yet the failure expected is the empty group's, so
  // that check has to come before the stretches are compared.
  f.groups.emplace_back();
  expect_failure_containing([&] { multi_periods_t(f.groups, f.source, f.ism); },
                            TROV_500, "!tracks.empty()");
  // No groups at all is not an error: it gives no Periods.
  EXPECT_EQ(multi_periods_t({}, f.source, f.ism).size_, 0u);
}

TEST(mpd_period, base_url_names_the_event)
{
  struct case_t
  {
    std::string event_id;
    std::string base_url;
  };
  for(case_t const& c : {case_t{"", "dash/"}, case_t{"x1", "events(x1)/dash/"}})
  {
    ism_t ism(url_t("http://origin/movie.ism"));
    ism.event_id = c.event_id;
    mpd::mpd_t mpd(url_t(""));
    // The first Period is added only so that there are two; the checks below then show that each
    // carries the BaseURL itself.
    add_period(mpd, ism);
    EXPECT_EQ(add_period(mpd, ism).base_url_.to_string(), c.base_url);
    EXPECT_EQ(mpd.periods_[0].base_url_.to_string(), c.base_url);
    EXPECT_NE(render_mpd(mpd).find("<BaseURL>" + c.base_url + "</BaseURL>"),
              std::string::npos);
  }
}

TEST(mpd_period, transport_stream_multiplexes_each_variant)
{
  REQUIRE_TRACKS();
  ism_t ism(url_t("http://origin/movie.ism"));
  // Two video qualities and two audio tracks.
  std::vector<smil_switch_t> const tracks_in_order = {
    record(tracks().video, "video", 800000), record(tracks().video, "video", 400000),
    record(tracks().audio, "audio_a", 128000), record(tracks().audio, "audio_b", 64000)};
  std::vector<track_group_t> const groups =
    group_tracks(ism, tracks_in_order, playout_format_mpd);
  mpd::period_t period;
  output_mpd_ts(period, tracks_in_order, groups);
  ASSERT_EQ(period.adaptation_sets_.size(), 1u);
  mpd::adaptation_set_t& set = period.adaptation_sets_[0];
  std::vector<std::string> types;
  for(mpd::content_component_t const& c : set.content_components_)
    types.push_back(c.content_type_);
  // The order of the components is not part of what is tested, so it is sorted away.
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"audio", "video"}));
  std::vector<uint32_t> bandwidths;
  for(mpd::representation_t const& r : set.representations_)
  {
    EXPECT_EQ(r.common_.mime_type_, "video/mp2t") << r.id_;
    bandwidths.push_back(r.bandwidth_);
  }
  // Each Representation carries the sum of its video and audio; the audio
  // tracks of other names form groups of their own, so both videos play
  // with the first audio group's track.
  std::sort(bandwidths.begin(), bandwidths.end());
  // 400000 + 128000 and 800000 + 128000; the 64000 of the second audio track is in neither sum.
  EXPECT_EQ(bandwidths, (std::vector<uint32_t>{528000, 928000}));
  update_adaptation_attributes(set);
  EXPECT_EQ(set.common_.mime_type_, "video/mp2t");
}

// Only the sample description, language and handler are filled in, as the track serves to be
// described and has no samples. Its bitrate of 1000 comes back in the side-car's bandwidth and
// file name.
smil_switch_t webvtt_track(uint32_t handler_type, uint32_t format,
                           std::string const& name)
{
  trak_t trak(0, handler_type);
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    std::make_shared<wvtt_sample_entry_t>(format));
  trak.mdia_.mdhd_.language_ = "eng";
  return record(trak, name, 1000);
}

TEST(mpd_period, sidecar_webvtt_documents)
{
  REQUIRE_TRACKS();
  ism_t ism(url_t("http://origin/movie.ism"));
  std::vector<track_group_t> const groups = {
    {record(tracks().video, "video")},
    {webvtt_track(fourcc::text, make_fourcc("wvtt"), "textstream_eng")}};
  mpd::mpd_t mpd(url_t(""));
  mpd.profiles_.push_back(mpd_profile_live);
  mpd::period_t& period = add_period(mpd, ism);
  // The order matters: this makes sets 1 and 2, and add_sidecar then appends its own set and
  // numbers it 3.
  output_mpd_mp4(period, groups, ism);
  add_sidecar(period, groups);
  // The video gets none.
  ASSERT_EQ(period.adaptation_sets_.size(), 3u);
  mpd::adaptation_set_t& sidecar = period.adaptation_sets_[2];
  EXPECT_EQ(sidecar.id_, "3");
  EXPECT_EQ(sidecar.content_type_, "text");
  ASSERT_EQ(sidecar.representations_.size(), 1u);
  mpd::representation_t const& r = sidecar.representations_[0];
  EXPECT_EQ(r.bandwidth_, 1000u);
  EXPECT_EQ(r.common_.mime_type_, "text/vtt");
  EXPECT_EQ(r.base_url_.to_string(), "textstream_eng=1000.webvtt");
  // FNV-1a (32 bits) of "sidecar_textstream_eng=1000", computed apart.
  EXPECT_EQ(r.id_, "1041571909");
  // The same text track also has a Representation in the second set. Ids must differ within a
  // Period, which the "sidecar_" prefix in the hashed text brings about.
  EXPECT_NE(r.id_, period.adaptation_sets_[1].representations_[0].id_);

  for(mpd::adaptation_set_t& set : period.adaptation_sets_)
    update_adaptation_attributes(set);
  temp_dir_t dir;
  std::string const path = write_checked_mpd(dir, mpd);
  if(!have_program("node"))
    QUILLON_SKIP_WITHOUT_PEER("node is not installed");
  std::vector<ptree> const reps = player_representations(path);
  ASSERT_EQ(reps.size(), 3u);
  EXPECT_EQ(reps[2].get<std::string>("mimeType"), "text/vtt");
  // The player joins the MPD's location, the Period's "dash/" and the Representation's own file
  // name.
  EXPECT_EQ(reps[2].get<std::string>("baseUrl", ""),
            "http://origin.test/media/dash/textstream_eng=1000.webvtt");

  // The valid groups stay in front, so the failure comes from the empty one at the end.
  std::vector<track_group_t> with_empty = groups;
  with_empty.emplace_back();
  expect_failure_containing([&] { add_sidecar(period, with_empty); }, TROV_500,
                            "!tracks.empty()");
}

} // namespace
