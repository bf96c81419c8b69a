// The MP4 backend over files that ffmpeg makes: fragments cut at the key
// frames that ffprobe finds, the two-second default for tracks of sync
// samples only, the vod2live loop and the output track's timeline.
#include "input/mp4_backend_mp4.h"

#include "input/backend_media.h"
#include "input/vod2live_loop.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/load/scanned_track_index.h"
#include "core/mp4_math.h"
#include "io/output_buckets_file.h"

#include <gtest/gtest.h>

#include <memory>

using namespace trov;
using namespace trov_test;
using trov_test::expect_failure;

namespace {

constexpr uint32_t video_timescale = 12288;
constexpr uint32_t audio_timescale = 48000;
constexpr uint32_t smooth_timescale = 10000000;

// One pass of the vod2live loop of `name`, in ticks of `timescale`.
uint64_t loop_of(prep_context_t& context, ism_t const& ism, std::string const& name,
                 uint32_t timescale, delivery_request_t kind = playout_format_hls)
{
  return get_vod2live_loop(context.context, ism, kind, backend_media_t::get().url(name))
    .in_timescale(timescale);
}

std::unique_ptr<backend_file_mp4> make_backend(prep_context_t& context, ism_t& ism,
                                               std::string const& name,
                                               uint32_t track_id,
                                               delivery_request_t kind = playout_format_hls)
{
  return std::make_unique<backend_file_mp4>(kind, ism, backend_media_t::get().url(name),
                                            track_id, context.context);
}

output_track_t make_output_track(std::string const& name, delivery_request_t kind = playout_format_hls)
{
  smil_switch_t record = media_record(name, "vide", 1);
  record.trak_.mdia_.mdhd_.timescale_ = video_timescale;
  return output_track_t(kind, record);
}

times_t decode_times(sample_table_t const& table)
{
  times_t times;
  for(sample_t const& s : table.fragment_samples_)
    times.push_back(s.dts_);
  return times;
}

TEST(mp4_backend_mp4, video_fragments_are_the_key_frames_ffprobe_finds)
{
  REQUIRE_BACKEND_MEDIA();
  for(char const* name : {"progressive", "bframes", "mfra", "sidx"})
  {
    SCOPED_TRACE(name);
    std::vector<probed_packet_t> const packets =
      probe_packets(backend_media_t::get().path(name), "v");
    times_t const keys = probed_key_times(packets);
    ASSERT_EQ(keys.size(), 5u);

    prep_context_t context(0);
    ism_t ism = vod_manifest();
    auto const backend = make_backend(context, ism, name, 1, playout_format_iss);
    times_t const& times = backend->get_times();
    ASSERT_EQ(times.size(), keys.size());
    // ffmpeg's segment index leaves out the composition delay that the
    // other sources keep: compare from the first start.
    for(std::size_t i = 0; i != keys.size(); ++i)
      EXPECT_EQ(times[i] - times.front(), keys[i] - keys.front()) << i;

    for(std::size_t k = 0; k + 1 != times.size(); ++k)
    {
      // By index: the samples of one key-frame interval.
      output_track_t track = make_output_track(name, playout_format_iss);
      sample_table_t const by_index = backend->fragment_by_index(track, k);
      EXPECT_EQ(by_index.fragment_samples_.base_media_decode_time_, times[k]) << k;
      ASSERT_FALSE(by_index.fragment_samples_.empty());
      EXPECT_TRUE(is_sync_sample(*by_index.fragment_samples_.begin())) << k;
      std::size_t expected = 0;
      for(probed_packet_t const& p : packets)
        expected += p.dts - keys.front() >= keys[k] - keys.front() &&
                    p.dts - keys.front() < keys[k + 1] - keys.front();
      EXPECT_EQ(by_index.fragment_samples_.size(), expected) << k;
      EXPECT_EQ(track.fragment_index_, k);

      // By time in the Smooth timescale: the same fragment.
      uint64_t const t = rescale_time(times[k], smooth_timescale, video_timescale);
      sample_table_t const by_time = backend->fragment_by_time(track, t);
      EXPECT_EQ(decode_times(by_time), decode_times(by_index)) << k;

      // One tick off is no fragment start.
      expect_failure([&] { backend->fragment_by_time(track, t + 1); },
                     TROV_FRAGMENT_NOT_FOUND,
                     "Fragment t=" + std::to_string(t + 1) + " not available");
    }
    output_track_t track = make_output_track(name);
    // The text names the client's number, which counts from 1.
    expect_failure([&] { backend->fragment_by_index(track, 4); }, TROV_FRAGMENT_NOT_FOUND,
                   "Fragment 5 not available");
  }
}

TEST(mp4_backend_mp4, two_seconds_for_a_progressive_track_of_sync_samples)
{
  REQUIRE_BACKEND_MEDIA();
  std::vector<probed_packet_t> const packets =
    probe_packets(backend_media_t::get().path("progressive"), "a");
  uint64_t const frame = packets.front().duration;
  ASSERT_EQ(frame, 1024u);
  uint64_t const end = packets.back().dts + packets.back().duration;

  prep_context_t context(0);
  ism_t ism = vod_manifest();
  auto const backend = make_backend(context, ism, "progressive", 2);
  // The first frame at or after each two seconds; the last short piece
  // (under a second) joins the one before it.
  times_t expected{0};
  for(uint64_t grid = 2 * audio_timescale; grid < end; grid += 2 * audio_timescale)
    expected.push_back((grid + frame - 1) / frame * frame);
  if(end - expected.back() < audio_timescale)
    expected.pop_back();
  expected.push_back(end);
  EXPECT_EQ(backend->get_times(), expected);

  // A minimum fragment length of the manifest replaces the default.
  ism.hls_minimum_fragment_length = frac32_t(4, 1);
  auto const four = make_backend(context, ism, "progressive", 2);
  EXPECT_EQ(four->get_times(), (times_t{0, expected[2], end}));

  // The video track has key frames: the default does not apply to it.
  ism.hls_minimum_fragment_length = frac32_t();
  EXPECT_EQ(make_backend(context, ism, "progressive", 1)->get_times().size(), 5u);
}

TEST(mp4_backend_mp4, fragmented_audio_keeps_its_own_fragments)
{
  REQUIRE_BACKEND_MEDIA();
  prep_context_t context(0);
  ism_t ism = vod_manifest();
  auto const backend = make_backend(context, ism, "audio_frag", 1);

  mp4_scanner_t const scanner(
    context.context,
    buckets_file_create(&context.context, backend_media_t::get().url("audio_frag"), 0,
                        UINT64_MAX));
  scanned_track_index_t const index(scanner);
  ASSERT_NE(index.get().mfra_, nullptr);
  times_t const stored = get_fragment_times(index.get(), 1).first;
  EXPECT_GT(stored.size(), 10u);
  EXPECT_EQ(backend->get_times(), stored);
}

TEST(mp4_backend_mp4, vod2live_loops_by_index)
{
  REQUIRE_BACKEND_MEDIA();
  prep_context_t context(0);
  ism_t ism = vod_manifest();
  ism.vod2live = true;
  auto const backend = make_backend(context, ism, "progressive", 1);
  times_t const& times = backend->get_times();
  uint64_t const n = times.size() - 1;
  uint64_t const end = loop_of(context, ism, "progressive", video_timescale);
  ASSERT_GE(end, times.back());

  output_track_t plain_track = make_output_track("progressive");
  sample_table_t const plain = backend->fragment_by_index(plain_track, 2);

  output_track_t looped_track = make_output_track("progressive");
  sample_table_t const looped = backend->fragment_by_index(looped_track, n + 2);
  EXPECT_EQ(looped.fragment_samples_.base_media_decode_time_, times[2] + end);
  times_t const a = decode_times(plain);
  times_t const b = decode_times(looped);
  ASSERT_EQ(a.size(), b.size());
  for(std::size_t i = 0; i != a.size(); ++i)
    EXPECT_EQ(b[i], a[i] + end) << i;
  EXPECT_EQ(looped_track.fragment_index_, 2u);
  EXPECT_FALSE(looped_track.is_last_fragment_);

  // A loop has no last fragment: the last one of a pass looks ahead to the
  // first one of the next pass.
  output_track_t last_track = make_output_track("progressive");
  sample_table_t const last = backend->fragment_by_index(last_track, n - 1);
  EXPECT_EQ(last.fragment_samples_.base_media_decode_time_, times[n - 1]);
  EXPECT_FALSE(last_track.is_last_fragment_);
  std::vector<std::pair<uint64_t, uint64_t>> ahead;
  for_each_fragment(last_track.fragment_timeline_,
                    [&](uint64_t t, uint64_t d) { ahead.emplace_back(t, d); });
  ASSERT_EQ(ahead.size(), 2u);
  // Padded to the pass: its samples and its timeline end where the next
  // pass starts.
  EXPECT_EQ(ahead[0].second, end - times[n - 1]);
  sample_t const& last_sample = *(last.fragment_samples_.end() - 1);
  EXPECT_EQ(last_sample.dts_ + last_sample.duration_, end);
  EXPECT_EQ(ahead[1].first, end + times[0]);
  EXPECT_EQ(ahead[1].second, times[1] - times[0]);

  // A loop count whose times overflow is no fragment.
  expect_failure([&] { backend->fragment_by_index(last_track, UINT64_MAX - 1); },
                 TROV_FRAGMENT_NOT_FOUND,
                 "Fragment " + std::to_string(UINT64_MAX) + " not available");
}

TEST(mp4_backend_mp4, vod2live_loops_by_time)
{
  REQUIRE_BACKEND_MEDIA();
  prep_context_t context(0);
  ism_t ism = vod_manifest();
  ism.vod2live = true;
  auto const backend = make_backend(context, ism, "progressive", 1, playout_format_iss);
  times_t const& times = backend->get_times();
  uint64_t const end_out = rescale_time(
    loop_of(context, ism, "progressive", video_timescale, playout_format_iss), smooth_timescale,
    video_timescale);
  uint64_t const start_out = rescale_time(times[1], smooth_timescale, video_timescale);

  output_track_t track = make_output_track("progressive", playout_format_iss);
  uint64_t const t = 3 * end_out + start_out;
  sample_table_t const table = backend->fragment_by_time(track, t);
  EXPECT_EQ(table.fragment_samples_.base_media_decode_time_,
            rescale_time(t, video_timescale, smooth_timescale));
  EXPECT_EQ(table.fragment_samples_.begin()->dts_,
            rescale_time(t, video_timescale, smooth_timescale));
  EXPECT_EQ(track.fragment_index_, 1u);

  // A browser player's double may be a unit or two off: the same fragment.
  output_track_t near_track = make_output_track("progressive", playout_format_iss);
  EXPECT_EQ(backend->fragment_by_time(near_track, t + 1).fragment_samples_.base_media_decode_time_,
            table.fragment_samples_.base_media_decode_time_);
  // Further off is no fragment; the failure names the time asked for.
  expect_failure([&] { backend->fragment_by_time(track, end_out + start_out + 3); },
                 TROV_FRAGMENT_NOT_FOUND,
                 "Fragment t=" + std::to_string(end_out + start_out + 3) +
                   " not available");
}

TEST(mp4_backend_mp4, vod2live_loops_by_time_stay_exact_after_many_passes)
{
  // 48 kHz audio alone: a pass is its own length, no whole number of 100 ns
  // units, so the loop must be reduced in the track's own ticks or the
  // times a client manifest lists drift away from the fragments after many
  // passes.
  REQUIRE_BACKEND_MEDIA();
  prep_context_t context(0);
  ism_t ism = vod_manifest();
  ism.vod2live = true;
  auto const backend = make_backend(context, ism, "audio_frag", 1, playout_format_iss);
  times_t const& times = backend->get_times();
  ASSERT_GT(times.size(), 3u);
  uint32_t const audio_timescale = 48000;
  uint64_t const loop = loop_of(context, ism, "audio_frag", audio_timescale, playout_format_iss);
  EXPECT_EQ(loop, times.back());
  ASSERT_NE(loop * smooth_timescale % audio_timescale, 0u);
  for(uint64_t const pass : { uint64_t(0), uint64_t(1), uint64_t(7), uint64_t(90000000) })
  {
    for(std::size_t const k : { std::size_t(0), std::size_t(1), times.size() - 2 })
    {
      SCOPED_TRACE("pass " + std::to_string(pass) + ", fragment " + std::to_string(k));
      uint64_t const track_time = pass * loop + times[k];
      uint64_t const t = rescale_time(track_time, smooth_timescale, audio_timescale);
      output_track_t track = make_output_track("progressive", playout_format_iss);
      sample_table_t const table = backend->fragment_by_time(track, t);
      EXPECT_EQ(table.fragment_samples_.base_media_decode_time_, track_time);
      EXPECT_EQ(track.fragment_index_, k);
      ASSERT_FALSE(track.fragment_timeline_.times_.empty());
      EXPECT_EQ(track.fragment_timeline_.times_[0].t_, track_time);
      // Three units of the output timescale later is no fragment start.
      expect_failure([&] { backend->fragment_by_time(track, t + 3); },
                     TROV_FRAGMENT_NOT_FOUND,
                     "Fragment t=" + std::to_string(t + 3) + " not available");
    }
  }
}

TEST(mp4_backend_mp4, timeline_holds_the_fragment_and_the_next)
{
  REQUIRE_BACKEND_MEDIA();
  prep_context_t context(0);
  ism_t ism = vod_manifest();
  auto const backend = make_backend(context, ism, "progressive", 1);
  times_t const& times = backend->get_times();
  uint64_t const d = 2 * video_timescale;
  ASSERT_EQ(times, (times_t{0, d, 2 * d, 3 * d, 4 * d}));

  output_track_t track = make_output_track("progressive");
  backend->fragment_by_index(track, 1);
  EXPECT_EQ(track.fragment_timeline_.timescale_, video_timescale);
  EXPECT_EQ(track.fragment_timeline_.size(), 2u);
  EXPECT_EQ(track.fragment_timeline_.max_duration_, d);
  EXPECT_EQ(track.fragment_timeline_.first_sequence_number_, 0u);
  EXPECT_EQ(track.fragment_timeline_.times_,
            (std::vector<fragment_run_t>{fragment_run_t{d, d, 1}}));
  EXPECT_FALSE(track.is_last_fragment_);

  output_track_t last = make_output_track("progressive");
  backend->fragment_by_index(last, 3);
  EXPECT_EQ(last.fragment_timeline_.times_,
            (std::vector<fragment_run_t>{fragment_run_t{3 * d, d, 0}}));
  EXPECT_TRUE(last.is_last_fragment_);
  EXPECT_EQ(last.fragment_index_, 3u);
}

TEST(mp4_backend_mp4, failures_of_the_source_pass_through)
{
  REQUIRE_BACKEND_MEDIA();
  prep_context_t context(0);
  ism_t ism = vod_manifest();
  expect_failure([&] { make_backend(context, ism, "progressive", 7); }, TROV_MISSING_TRAK,
                 "TrackBox:7");
}

TEST(mp4_backend_mp4, timespan_backend_converts_the_span_up)
{
  REQUIRE_BACKEND_MEDIA();
  std::vector<probed_packet_t> const packets =
    probe_packets(backend_media_t::get().path("progressive"), "a");
  prep_context_t context(0);
  timespan_backend_mp4 backend(context.context, backend_media_t::get().url("progressive"), 2);
  // [2 s, 4 s) of the video timescale is [96000, 192000) of the audio's.
  sample_table_t const table = backend.samples_in_timespan(
    time_span_t(2 * video_timescale, 4 * video_timescale), video_timescale);
  ASSERT_FALSE(table.fragment_samples_.empty());
  std::size_t expected = 0;
  for(probed_packet_t const& p : packets)
    expected += p.dts >= 96000 && p.dts < 192000;
  EXPECT_EQ(table.fragment_samples_.size(), expected);
  EXPECT_GE(table.fragment_samples_.begin()->dts_, 96000u);
  EXPECT_LT(table.fragment_samples_.begin()->dts_, 96000u + 1024);
}

} // namespace

TEST(mp4_backend_mp4, vod2live_tracks_start_every_pass_together)
{
  // AAC ends after the video (its last frame runs past the picture's end):
  // by their own lengths the tracks would drift apart on every pass.
  REQUIRE_BACKEND_MEDIA();
  prep_context_t context(0);
  ism_t ism = vod_manifest();
  ism.vod2live = true;
  auto const video = make_backend(context, ism, "bframes", 1);
  auto const audio = make_backend(context, ism, "bframes", 2);
  uint64_t const video_end = video->get_times().back();
  uint64_t const audio_end = audio->get_times().back();
  ASSERT_NE(video_end * audio_timescale, audio_end * video_timescale);

  uint64_t const video_passes[] = {1, 2, 1000, 40000000};
  for(uint64_t const pass : video_passes)
  {
    SCOPED_TRACE("pass " + std::to_string(pass));
    output_track_t video_track = make_output_track("bframes");
    sample_table_t const v =
      video->fragment_by_index(video_track, pass * (video->get_times().size() - 1));
    output_track_t audio_track = make_output_track("bframes");
    sample_table_t const a =
      audio->fragment_by_index(audio_track, pass * (audio->get_times().size() - 1));
    // Each pass starts at the same instant: v / 12288 s == a / 48000 s.
    uint64_t const v_time = v.fragment_samples_.base_media_decode_time_ - video->get_times()[0];
    uint64_t const a_time = a.fragment_samples_.base_media_decode_time_ - audio->get_times()[0];
    EXPECT_TRUE(mul128(v_time, audio_timescale) == mul128(a_time, video_timescale))
      << v_time << " / " << a_time;
    // Neither track's samples of a pass reach into the next.
    EXPECT_GE(v_time, pass * video_end);
    EXPECT_GE(a_time, pass * audio_end);
  }
}
