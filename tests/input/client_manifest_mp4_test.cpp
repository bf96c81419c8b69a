// The client-manifest builder for stored MP4 files: the tracks it collects,
// the fragment timelines it lists in plain and vod2live mode, and their
// agreement with the fragments the MP4 backend serves.
#include "input/client_manifest_create.h"
#include "manifest/client_manifest.h"

#include "core/mp4_options.h"
#include "input/backend_media.h"
#include "input/fragment_timelines_window.h"
#include "input/mp4_backend_mp4.h"
#include "input/open_fragments.h"
#include "io/output_buckets_file.h"
#include "manifest/load_server_manifest.h"
#include "mp4/load/fragment_boundaries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

constexpr uint32_t audio_timescale = 48000;

/// A timeline as (first number, [start, duration]...) for readable checks.
struct listed_t
{
  uint64_t first;
  std::vector<std::pair<uint64_t, uint64_t>> fragments;

  bool operator==(listed_t const& other) const
  {
    return first == other.first && fragments == other.fragments;
  }
};

std::ostream& operator<<(std::ostream& os, listed_t const& l)
{
  os << "#" << l.first << ":";
  for(auto const& f : l.fragments)
    os << " " << f.first << "+" << f.second;
  return os;
}

std::vector<listed_t> listed(fragment_timelines_t const& timelines,
                             uint32_t timescale)
{
  std::vector<listed_t> result;
  for(fragment_timeline_t const& timeline : timelines.timelines_)
  {
    EXPECT_EQ(timeline.timescale_, timescale);
    listed_t l{timeline.first_sequence_number_, {}};
    uint64_t max_duration = 0;
    for_each_fragment(timeline, [&](uint64_t t, uint64_t d) {
      l.fragments.emplace_back(t, d);
      max_duration = std::max(max_duration, d);
    });
    EXPECT_EQ(timeline.size(), l.fragments.size());
    EXPECT_EQ(timeline.max_duration_, max_duration);
    result.push_back(l);
  }
  return result;
}

// Fragments of two seconds (timescale 1000) from `from` to `to` numbered
// from `first`, moved by `offset`.
listed_t every_two_seconds(uint64_t first, uint64_t from, uint64_t to,
                           uint64_t offset = 0)
{
  listed_t l{first, {}};
  for(uint64_t t = from; t < to; t += 2000)
    l.fragments.emplace_back(t + offset, 2000);
  return l;
}

// Two periods: [0, 2, 4, 6) s and [6, 8, 11) s, milliseconds.
std::vector<segment_times_t> const two_periods = {{0, 2000, 4000, 6000},
                                                  {6000, 8000, 11000}};

TEST(client_manifest_mp4, timelines_in_a_plain_window)
{
  uint64_t const open = UINT64_MAX;
  struct case_t
  {
    char const* what;
    time_span_t window;
    std::vector<listed_t> expected;
  };
  case_t const cases[] = {
    {"no range: every fragment, numbers counting on", {0, open},
     {{0, {{0, 2000}, {2000, 2000}, {4000, 2000}}}, {3, {{6000, 2000}, {8000, 3000}}}}},
    {"begin inside a fragment includes it", {2500, open},
     {{1, {{2000, 2000}, {4000, 2000}}}, {3, {{6000, 2000}, {8000, 3000}}}}},
    {"begin on a start begins there", {2000, open},
     {{1, {{2000, 2000}, {4000, 2000}}}, {3, {{6000, 2000}, {8000, 3000}}}}},
    {"begin after the last start of the first period", {4500, open},
     {{3, {{6000, 2000}, {8000, 3000}}}}},
    {"begin inside the second period's first fragment", {7000, open},
     {{3, {{6000, 2000}, {8000, 3000}}}}},
    {"begin after every start", {9000, open}, {}},
    {"end stops before the first start at or after it", {0, 4000},
     {{0, {{0, 2000}, {2000, 2000}}}}},
    {"end inside a fragment keeps it", {2000, 6500},
     {{1, {{2000, 2000}, {4000, 2000}}}, {3, {{6000, 2000}}}}},
  };
  for(case_t const& c : cases)
    EXPECT_EQ(listed(timelines_in_window(two_periods, c.window, 1000), 1000), c.expected)
      << c.what;

  // Equal durations at regular spacing are one run.
  fragment_timelines_t const runs =
    timelines_in_window({{0, 2000, 4000, 6000, 7000}}, {0, open}, 1000);
  ASSERT_EQ(runs.timelines_.size(), 1u);
  EXPECT_EQ(runs.timelines_[0].times_,
            (std::vector<fragment_run_t>{{0, 2000, 2}, {6000, 1000, 0}}));
}

TEST(client_manifest_mp4, vod2live_timelines)
{
  // 60 s in fragments of 2 s, milliseconds: 30 fragments per repeat.
  segment_times_t minute;
  for(uint64_t t = 0; t <= 60000; t += 2000)
    minute.push_back(t);

  // The same track 20 ms short of a pass of 60.02 s (the presentation's
  // longest track).
  segment_times_t short_minute = minute;
  short_minute.back() = 59980;

  struct case_t
  {
    char const* what;
    std::vector<segment_times_t> periods;
    uint64_t loop;
    time_span_t window;
    std::vector<listed_t> expected;
  };
  case_t const cases[] = {
    // Repeat 10, [15.5 s, 45.5 s): the fragment begun at 14 s is left out.
    {"inside one repeat", {minute}, 60000, {615500, 645500},
     {every_two_seconds(308, 16000, 46000, 600000)}},
    {"window on starts", {minute}, 60000, {616000, 646000},
     {every_two_seconds(308, 16000, 46000, 600000)}},
    {"across the loop's end", {minute}, 60000, {640000, 670000},
     {every_two_seconds(320, 40000, 60000, 600000),
      every_two_seconds(330, 0, 10000, 660000)}},
    {"first repeat from 0", {minute}, 60000, {0, 30000}, {every_two_seconds(0, 0, 30000)}},
    // Loop of 9 s in four fragments; repeat 3 is [27 s, 36 s).
    {"periods: only the second is in the window",
     {{0, 2000, 4000}, {4000, 6000, 9000}}, 9000, {30000, 34000},
     {{14, {{31000, 2000}, {33000, 3000}}}}},
    // A loop of 20 s and a window of 30 s: after the wrap every fragment
    // of the next repeat is listed, with no gap.
    {"window longer than the loop", {{0, 10000, 20000}}, 20000, {25000, 55000},
     {{3, {{30000, 10000}}}, {4, {{40000, 10000}, {50000, 10000}}}}},
    // The shorter track's last fragment lasts to the end of the pass, and
    // the next pass starts where every other track's does.
    {"a shorter track is padded to the pass", {short_minute}, 60020, {50000, 70000},
     {{25, {{50000, 2000}, {52000, 2000}, {54000, 2000}, {56000, 2000}, {58000, 2020}}},
      {30, {{60020, 2000}, {62020, 2000}, {64020, 2000}, {66020, 2000}, {68020, 2000}}}}},
    {"ten passes on, still in step", {short_minute}, 60020, {600200, 602200},
     {{300, {{600200, 2000}}}}},
  };
  for(case_t const& c : cases)
    EXPECT_EQ(listed(vod2live(c.periods, c.loop, c.window, 1000), 1000), c.expected) << c.what;

  trov_test::expect_failure_containing(
    [] { vod2live({{0, 1000}}, 0, {0, 30000}, 1000); }, TROV_500,
    "failed 'composition_end_time'");
  trov_test::expect_failure_containing(
    [] { vod2live({{0}}, 1000, {0, 30000}, 1000); }, TROV_500,
    "failed 'last != nullptr");
  trov_test::expect_failure_containing(
    [] { vod2live({{0, 2000}}, 1000, {0, 30000}, 1000); }, TROV_500,
    "failed 'last != nullptr");
  trov_test::expect_failure_containing(
    [] { vod2live({{0, 1000}, {}}, 1000, {0, 30000}, 1000); }, TROV_500,
    "failed 'times.size() >= 1'");
}

// Microseconds as the first tick of `timescale` not before them.
uint64_t ceil_ticks(uint64_t us, uint32_t timescale)
{
  return us / 1000000 * timescale + ((us % 1000000) * timescale + 999999) / 1000000;
}

// --- builder over ffmpeg-made files --------------------------------------

std::unique_ptr<create_client_manifest> builder_for(prep_context_t& context, ism_t& ism,
                                                    std::string const& name)
{
  ism = ism_t(backend_media_t::get().url(name));
  load_server_manifest_from_url(context.context, ism);
  return create_client_manifest_for(context.context, ism, playout_format_mpd);
}

segment_times_t boundaries_of(prep_context_t& context, ism_t const& ism,
                              smil_switch_t const& track)
{
  mp4_scanner_t const scanner(
    context.context, buckets_file_create(&context.context, track.src, 0, UINT64_MAX));
  return flatten_segment_times(read_fragment_times(
    context.context, scanner, track.trak_.tkhd_.track_id_,
    ism.get_minimum_fragment_length_option(playout_format_mpd), {}, false, {}));
}

// Every listed fragment is the one the MP4 backend serves under its number.
void expect_backend_agrees(prep_context_t& context, ism_t& ism,
                           smil_switch_t const& track,
                           fragment_timelines_t const& timelines)
{
  for(fragment_timeline_t const& timeline : timelines.timelines_)
  {
    uint64_t number = timeline.first_sequence_number_;
    for_each_fragment(timeline, [&](uint64_t t, uint64_t d) {
      output_tracks_t tracks;
      tracks.push_back(std::make_unique<output_track_t>(playout_format_mpd, track));
      shared_sample_tables_t const tables =
        open_fragments_by_index(context.context, ism, tracks, number + 1);
      fragment_samples_t const& samples = tables.at(0)->fragment_samples_;
      time_span_t const span = get_fragment_samples_span(samples);
      EXPECT_EQ(samples.base_media_decode_time_, t) << track.type_ << " #" << number;
      EXPECT_EQ(span.second - span.first, d) << track.type_ << " #" << number;
      ++number;
    });
  }
}

TEST(client_manifest_mp4, timelines_are_the_fragments_the_backend_serves)
{
  REQUIRE_BACKEND_MEDIA();
  for(char const* name : {"progressive", "mfra"})
  {
    std::string const path = backend_media_t::get().path(name);
    prep_context_t context(0);
    ism_t ism = vod_manifest();
    auto const builder = builder_for(context, ism, name);
    EXPECT_TRUE(builder->get_event_messages().empty());
    std::vector<smil_switch_t> const tracks = builder->get_tracks();
    ASSERT_EQ(tracks.size(), 2u) << name;
    for(smil_switch_t const& track : tracks)
    {
      bool const video = track.type_ == "video";
      uint32_t const timescale = track.trak_.mdia_.mdhd_.timescale_;
      fragment_timelines_t const timelines = builder->get_fragment_timelines(track);
      ASSERT_EQ(timelines.timelines_.size(), 1u) << name << " " << track.type_;
      fragment_timeline_t const& timeline = timelines.timelines_[0];
      EXPECT_EQ(timeline.timescale_, timescale);
      EXPECT_EQ(timeline.first_sequence_number_, 0u);
      segment_times_t const boundaries = timeline.get_boundaries();
      EXPECT_EQ(boundaries, boundaries_of(context, ism, track)) << name << " " << track.type_;

      if(video)
        EXPECT_EQ(boundaries, probed_key_times(probe_packets(path, "v"))) << name;
      else if(std::string(name) == "progressive")
      {
        std::vector<probed_packet_t> const packets = probe_packets(path, "a");
        uint64_t const end = packets.back().dts + packets.back().duration;
        // Boundary i is the first frame at or after 2i seconds; the last
        // fragment, joined with a short remainder, lasts 1 to 3 seconds.
        uint64_t const frame = packets.front().duration;
        ASSERT_GE(boundaries.size(), 3u);
        EXPECT_EQ(boundaries.front(), 0u);
        EXPECT_EQ(boundaries.back(), end);
        for(std::size_t i = 1; i + 1 < boundaries.size(); ++i)
        {
          uint64_t const grid = 2 * audio_timescale * i;
          EXPECT_EQ(boundaries[i] % frame, 0u) << i;
          EXPECT_TRUE(boundaries[i] >= grid && boundaries[i] < grid + frame) << i;
        }
        uint64_t const last = end - boundaries[boundaries.size() - 2];
        EXPECT_TRUE(last >= audio_timescale && last < 3 * audio_timescale) << last;
      }
      expect_backend_agrees(context, ism, track, timelines);
    }
  }
}

TEST(client_manifest_mp4, request_window_selects_fragments)
{
  REQUIRE_BACKEND_MEDIA();
  prep_context_t context(0);
  // 3 s to 5 s: the key frames are every 2 s, so [2 s, 4 s) and [4 s, 6 s).
  context.context.options_->begin = 3000000;
  context.context.options_->end = 5000000;
  ism_t ism = vod_manifest();
  auto const builder = builder_for(context, ism, "progressive");
  smil_switch_t const& video = builder->get_tracks().at(0);
  ASSERT_EQ(video.type_, "video");
  uint32_t const timescale = video.trak_.mdia_.mdhd_.timescale_;
  fragment_timelines_t const timelines = builder->get_fragment_timelines(video);
  EXPECT_EQ(listed(timelines, timescale),
            (std::vector<listed_t>{{1, {{2 * timescale, 2 * timescale},
                                        {4 * timescale, 2 * timescale}}}}));
  expect_backend_agrees(context, ism, video, timelines);
}

TEST(client_manifest_mp4, vod2live_lists_the_last_thirty_seconds)
{
  REQUIRE_BACKEND_MEDIA();
  struct case_t
  {
    char const* what;
    uint64_t begin_option;
  };
  // 8 s loops: a live point on a loop boundary, one inside a fragment, and
  // the wall clock.
  case_t const cases[] = {
    {"begin on a loop boundary", 1000000ull * 8 * 1000},
    {"begin inside a fragment", 1000000ull * 8 * 1000 + 2500000},
    {"wall clock", mp4_options_time_unset},
  };
  for(case_t const& c : cases)
  {
    prep_context_t context(0);
    context.context.options_->begin = c.begin_option;
    ism_t ism(backend_media_t::get().url("progressive"));
    load_server_manifest_from_url(context.context, ism);
    ism.vod2live = true;
    auto const builder = create_client_manifest_for(context.context, ism, playout_format_mpd);
    EXPECT_EQ(builder->expires_, context.context.start_time_) << c.what;

    uint64_t const live_point =
      c.begin_option != mp4_options_time_unset ? c.begin_option : context.context.start_time_;
    for(smil_switch_t const& track : builder->get_tracks())
    {
      uint32_t const timescale = track.trak_.mdia_.mdhd_.timescale_;
      fragment_timelines_t const timelines = builder->get_fragment_timelines(track);
      ASSERT_FALSE(timelines.timelines_.empty()) << c.what;
      // Every start lies in [live point - 30 s, live point); the fragments
      // follow each other without gap and their numbers count on.
      uint64_t const window_begin = ceil_ticks(live_point - 30000000, timescale);
      uint64_t const window_end = ceil_ticks(live_point, timescale);
      uint64_t next_time = timelines.timelines_[0].get_start_time();
      uint64_t next_number = timelines.timelines_[0].first_sequence_number_;
      segment_times_t const loop = boundaries_of(context, ism, track);
      for(fragment_timeline_t const& timeline : timelines.timelines_)
      {
        EXPECT_EQ(timeline.first_sequence_number_, next_number) << c.what;
        for_each_fragment(timeline, [&](uint64_t t, uint64_t d) {
          EXPECT_GE(t, window_begin) << c.what;
          EXPECT_LT(t, window_end) << c.what;
          EXPECT_EQ(t, next_time) << c.what;
          next_time = t + d;
        });
        next_number += timeline.size();
      }
      // Nothing starting in the window is left out at either end.
      uint64_t longest = 0;
      for(std::size_t i = 1; i < loop.size(); ++i)
        longest = std::max(longest, loop[i] - loop[i - 1]);
      EXPECT_LT(timelines.timelines_[0].get_start_time() - window_begin, longest)
        << c.what;
      EXPECT_GE(next_time, window_end) << c.what;
      expect_backend_agrees(context, ism, track, timelines);
    }
  }
}

} // namespace
