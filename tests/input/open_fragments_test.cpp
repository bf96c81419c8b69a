// Opening a lead fragment and its companion tracks through the backends,
// the response's info texts and the sync-check log lines.
#include "input/open_fragments.h"

#include "core/mp4_time.h"
#include "input/backend_media.h"
#include "io/output_buckets.h"
#include "mp4/mp4_records.h"

#include <gtest/gtest.h>

#include <memory>

using namespace trov;
using namespace trov_test;
using trov_test::expect_failure;

namespace {

// Opens the lead track's fragment by index, by time or by timespan and checks that its companion
// tracks follow it. Each opener takes a track list with the lead at the front and returns one
// table per track in that order. It also leaves the lead's fragment position on the track and the
// info texts on the context's response buckets, so each call gets a fresh context and track list.
// Cases on real media depend on the ffmpeg-made files, while the last two tests build their sample
// tables by hand.
constexpr uint32_t video_timescale = 12288;
constexpr uint32_t audio_timescale = 48000;

// The video is pushed first because the openers treat the front track as the lead; the audio then
// comes back as table 1. Without audio the lead stands alone.
output_tracks_t video_and_audio(std::string const& name, bool with_audio = true)
{
  output_tracks_t tracks;
  smil_switch_t video = media_record(name, "vide", 1);
  video.trak_.mdia_.mdhd_.timescale_ = video_timescale;
  tracks.push_back(std::make_unique<output_track_t>(playout_format_hls, video));
  if(with_audio)
  {
    smil_switch_t audio = media_record(name, "soun", 2);
    audio.trak_.mdia_.mdhd_.timescale_ = audio_timescale;
    tracks.push_back(std::make_unique<output_track_t>(playout_format_hls, audio));
  }
  return tracks;
}

// The decode time `base` is passed separately from the samples, so a table can have a time and no
// samples at all. Both bucket chains stay empty, as these checks read only times, flags and the
// handler.
sample_table_t table_of(uint32_t handler, uint32_t timescale, uint64_t base,
                        std::vector<sample_t> samples)
{
  trak_t trak(0, handler);
  trak.mdia_.mdhd_.timescale_ = timescale;
  return sample_table_t(trak, fragment_samples_t::fragment_samples_t_from_samples(
                                base, std::move(samples), buckets_create(),
                                buckets_create()));
}

TEST(open_fragments, index_zero_is_refused_before_any_backend)
{
  prep_context_t context(0);
  ism_t ism = vod_manifest();
  output_tracks_t tracks;
  smil_switch_t record(make_fourcc("vide"));
  // The path does not exist, so an attempt to open it would fail with some other error. Getting
  // the sequence error shows that index 0 is refused first.
  record.src = url_t("file:///nonexistent/movie.mp4");
  tracks.push_back(std::make_unique<output_track_t>(playout_format_hls, record));
  expect_failure([&] { open_fragments_by_index(context.context, ism, tracks, 0); },
                 TROV_INVALID_MEDIA_SEQUENCE, "TROV_INVALID_MEDIA_SEQUENCE");

  // Index 1 passes the zero check, so the empty track list is what fails here, as a server error
  // and not as a bad sequence number.
  output_tracks_t none;
  trov_test::expect_failure_containing(
    [&] { open_fragments_by_index(context.context, ism, none, 1); }, TROV_500,
    "failed '!fragments.empty()'");
  trov_test::expect_check(
    [&] { open_fragments(context.context, ism, none, table_of(make_fourcc("vide"), 1000, 0, {})); },
    TROV_500, "!fragments.empty()", "trov::open_fragments");
}

TEST(open_fragments, companion_track_covers_the_lead_fragment)
{
  REQUIRE_BACKEND_MEDIA();
  std::vector<probed_packet_t> const audio =
    probe_packets(backend_media_t::get().path("progressive"), "a");
  // The end of the last audio packet, in audio timescale units, used below to check the tail of
  // the last fragment.
  uint64_t const audio_end = audio.back().dts + audio.back().duration;

  prep_context_t context(4);
  ism_t ism = vod_manifest();
  output_tracks_t tracks = video_and_audio("progressive");
  // Request number 2 is the backend's fragment 1: [2 s, 4 s).
  shared_sample_tables_t const tables =
    open_fragments_by_index(context.context, ism, tracks, 2);
  ASSERT_EQ(tables.size(), 2u);
  // The stored index is one lower than the requested number, which is why request 0 has no
  // fragment to name.
  EXPECT_EQ(tracks.front()->fragment_index_, 1u);
  EXPECT_EQ(tables[0]->fragment_samples_.base_media_decode_time_, 2u * video_timescale);
  // Both bounds are in the video timescale: 2 * 12288 = 24576 and 4 * 12288 = 49152, with the end
  // exclusive.
  EXPECT_EQ(context.line("sync: "), "sync: [24576,49152> dur=24576");

  // The audio frames that start in [2 s, 4 s).
  fragment_samples_t const& samples = tables[1]->fragment_samples_;
  ASSERT_FALSE(samples.empty());
  // Each packet adds 1 when its start lies in [96000, 192000). A frame that starts before 2 s and
  // runs past it is left out, and one that starts exactly at 4 s belongs to the next fragment.
  std::size_t expected = 0;
  for(probed_packet_t const& p : audio)
    expected += p.dts >= 2 * audio_timescale && p.dts < 4 * audio_timescale;
  EXPECT_EQ(samples.size(), expected);
  EXPECT_GE(samples.begin()->dts_, 2u * audio_timescale);
  EXPECT_LT((samples.end() - 1)->dts_, 4u * audio_timescale);

  // The info texts: the lead's with its look-ahead, the companion's without.
  buckets_t const& response = *context.context.buckets_;
  EXPECT_STREQ(response.info1_, "t=1970-01-01T00:00:02Z lookahead=1");
  // The companion reports the time of its own first frame, which need not fall exactly on the
  // lead's 2 s boundary.
  EXPECT_EQ(std::string(response.info2_),
            "t=" + to_iso8601(samples.base_media_decode_time_ * 1000000 / audio_timescale));

  // The lead's last fragment: the companion is read to its end.
  prep_context_t last_context(0);
  output_tracks_t last_tracks = video_and_audio("progressive");
  shared_sample_tables_t const last =
    open_fragments_by_index(last_context.context, ism, last_tracks, 4);
  EXPECT_TRUE(last_tracks.front()->is_last_fragment_);
  fragment_samples_t const& tail = last[1]->fragment_samples_;
  ASSERT_FALSE(tail.empty());
  // Audio that outlasts the video has no later fragment to go into, so cutting the companion at
  // the lead's end would lose it.
  EXPECT_EQ((tail.end() - 1)->dts_ + (tail.end() - 1)->duration_, audio_end);
  EXPECT_STREQ(last_context.context.buckets_->info1_, "t=1970-01-01T00:00:06Z lookahead=0");
}

TEST(open_fragments, one_track_and_by_time)
{
  REQUIRE_BACKEND_MEDIA();
  prep_context_t context(0);
  ism_t ism = vod_manifest();
  // The third key frame as ffprobe finds it (ffmpeg's fragmenting moves the
  // video's times a little).
  uint64_t const start =
    probed_key_times(probe_packets(backend_media_t::get().path("mfra"), "v"))[2];
  output_tracks_t tracks = video_and_audio("mfra", false);
  shared_sample_tables_t const tables =
    open_fragments_by_time(context.context, ism, tracks, start);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->fragment_samples_.base_media_decode_time_, start);
  EXPECT_EQ(tracks.front()->fragment_index_, 2u);
  EXPECT_EQ(std::string(context.context.buckets_->info1_),
            "t=" + to_iso8601(start * 1000000 / video_timescale) + " lookahead=1");
  // Without a companion the second info text is an empty string, not null.
  EXPECT_STREQ(context.context.buckets_->info2_, "");
}

TEST(open_fragments, in_timespan_through_the_lead_timespan_backend)
{
  REQUIRE_BACKEND_MEDIA();
  prep_context_t context(0);
  ism_t ism = vod_manifest();
  output_tracks_t tracks = video_and_audio("progressive");
  // [2 s, 4 s) given in milliseconds.
  shared_sample_tables_t const tables = open_fragments_in_timespan(
    context.context, ism, tracks, time_span_t(2000, 4000), 1000);
  ASSERT_EQ(tables.size(), 2u);
  // The span's timescale of 1000 differs from the track's, so the bounds are rescaled: 2000 / 1000
  // * 12288 = 24576.
  EXPECT_EQ(tables[0]->fragment_samples_.base_media_decode_time_, 2u * video_timescale);
  EXPECT_EQ(tables[0]->fragment_samples_.get_duration(), 2u * video_timescale);
  EXPECT_GE(tables[1]->fragment_samples_.begin()->dts_, 2u * audio_timescale);
}

TEST(open_fragments, info_text)
{
  fragment_timeline_t three(times_t{0, 10, 20, 30}, 10);
  fragment_timeline_t none;
  struct case_t
  {
    // In units of `timescale`. UINT64_MAX means no time is known, and the "t=" part is then left
    // out.
    uint64_t base;
    uint32_t timescale;
    fragment_timeline_t const* timeline;
    char const* text;
  };
  // The look-ahead follows the timeline and not the base. Its leading space stays even when no
  // time precedes it. In the last row the base is 81600000024000; multiplying that by 1000000
  // before dividing would wrap 64 bits.
  for(case_t const& c : std::vector<case_t>{
        {UINT64_MAX, 90000, &three, " lookahead=2"},
        {90000, 90000, &none, "t=1970-01-01T00:00:01Z"},
        {135000, 90000, &three, "t=1970-01-01T00:00:01.500000Z lookahead=2"},
        {UINT64_MAX, 90000, &none, ""},
        // Above 32 bits the microseconds are still exact.
        {uint64_t(1700000000) * 48000 + 24000, 48000, &none,
         "t=2023-11-14T22:13:20.500000Z"}})
  {
    sample_table_t const table = table_of(make_fourcc("vide"), c.timescale, c.base, {});
    EXPECT_EQ(get_info_text(table, *c.timeline), c.text) << c.base;
  }
}

TEST(open_fragments, sync_check_logs)
{
  sample_t key;
  key.dts_ = 90000;
  key.duration_ = 3000;
  sample_t delta = key;
  delta.flags_ = sample_non_sync_flag;
  // The composition offset makes the logged time a presentation time: 90000 + 6000 = 96000, and
  // 96000 / 90000 is 1.066666 s, cut off and not rounded.
  delta.cto_ = 6000;

  struct case_t
  {
    char const* handler;
    std::vector<sample_t> samples;
    int log_level;
    char const* line;  // "" for none
  };
  for(case_t const& c : std::vector<case_t>{
        {"soun", {}, 3, "soun segment empty"},
        {"meta", {}, 3, ""},
        {"soun", {}, 2, ""},
        {"vide", {key, delta}, 3, ""},
        {"vide", {delta, key}, 3,
         "vide segment does not start with sync-sample. pts=00:00:01.066666(96000/90000)"}})
  {
    prep_context_t context(c.log_level);
    sample_table_t const table = table_of(fourcc_of(c.handler), 90000, 90000, c.samples);
    log_sync(context.context, table);
    // An empty expected text means that nothing at all may be logged, so the captured lines are
    // checked for emptiness instead of compared.
    if(*c.line == '\0')
      EXPECT_TRUE(context.lines.empty()) << c.handler;
    else
    {
      ASSERT_EQ(context.lines.size(), 1u) << c.handler;
      EXPECT_EQ(context.lines[0].level, log_level_info);
      EXPECT_EQ(context.lines[0].text, c.line);
    }
  }
}

} // namespace
