// Fragments of a transport-stream file cut from the whole demultiplexed
// stream: the boundaries are those the same media has when ffmpeg muxes it
// as MP4 (key frames for video, two seconds of audio), every sample is
// served once, fragments are found by number and by start time, and the
// audio a muxed segment asks for over the video's span lines up with it.

#include "input/mp4_backend_ts_file.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "input/mp4_backend_loaded.h"
#include "input/mp4_backend_mp4.h"
#include "input/ts_track_cache.h"
#include "io/output_buckets_file.h"
#include "manifest/track_description.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/model/sample_timespan.h"
#include "mp4/mp4_test_media.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trov_test {
namespace {

using trov::segment_times_t;

// ffmpeg's PIDs.
constexpr uint32_t ts_video_pid = 0x100;
constexpr uint32_t ts_audio_pid = 0x101;

/// 8 s of H.264 (B-frames, a key frame every 2 s) and AAC as a transport
/// stream, and the same packets remuxed by ffmpeg as MP4.
class ts_file_media_t
{
public:
  static ts_file_media_t& get()
  {
    static ts_file_media_t media;
    return media;
  }

  bool available() const { return !ts_.empty(); }
  std::string ts_;
  std::string mp4_;

private:
  ts_file_media_t()
  {
    if(!have_program("ffmpeg"))
      return;
    files_.add("h264_aac", "-f lavfi -i testsrc2=size=160x120:rate=25 "
                           "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 8 "
                           "-c:v libx264 -preset ultrafast -bf 2 -g 50 -keyint_min 50 "
                           "-sc_threshold 0 -c:a aac -f mpegts");
    files_.make();
    std::string const ts = files_.path("h264_aac");
    std::string const mp4 = ts + ".remux.mp4";
    run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + ts +
                "' -c copy -f mp4 '" + mp4 + "'");
    ts_ = ts;
    mp4_ = mp4;
  }

  ffmpeg_files_t files_;
};

#define REQUIRE_TS_FILE_MEDIA()                                                \
  if(!::trov_test::ts_file_media_t::get().available())                         \
  QUILLON_SKIP_WITHOUT_PEER("ffmpeg is not installed")

trov::smil_switch_t ts_record(char const* handler, uint32_t pid)
{
  trov::smil_switch_t record(fourcc_of(handler));
  record.src = trov::create_url_from_path(ts_file_media_t::get().ts_);
  record.trak_.tkhd_.track_id_ = pid;
  return record;
}

// The file's video track as the backend keeps it.
std::shared_ptr<trov::ts_track_t const> kept_video(prep_context_t& context)
{
  return trov::load_kept_ts_track(context.context, ts_record("vide", ts_video_pid));
}

trov::ism_t ts_manifest()
{
  return trov::ism_t(trov::url_t("http://origin.example/vod/presentation.ism"));
}

// Boundaries as microseconds from the first.
std::vector<uint64_t> relative_us(segment_times_t const& times, uint32_t timescale)
{
  std::vector<uint64_t> result;
  for(uint64_t t : times)
    result.push_back(trov::rescale_time(t - times.front(), 1000000, timescale));
  return result;
}

segment_times_t ts_boundaries(mp4_process_context_t& context, trov::ism_t const& ism,
                              trov::sample_table_t const& table)
{
  return trov::flatten_segment_times(
    trov::ts_file_fragment_times(context, ism, table, trov::playout_format_hls, {}));
}

TEST(mp4_backend_ts_file, boundaries_are_those_of_the_same_media_as_mp4)
{
  REQUIRE_TS_FILE_MEDIA();
  prep_context_t context(0);
  trov::ism_t const ism = ts_manifest();
  std::shared_ptr<trov::ts_track_t const> const video_track = kept_video(context);
  trov::sample_table_t const& video = video_track->table();
  uint32_t const ts_timescale = video.trak_.mdia_.mdhd_.timescale_;
  segment_times_t const ts_times = ts_boundaries(context.context, ism, video);

  trov::mp4_scanner_t const scanner(
    context.context,
    trov::buckets_file_create(&context.context,
                              trov::create_url_from_path(ts_file_media_t::get().mp4_), 0,
                              UINT64_MAX));
  segment_times_t const mp4_times = trov::flatten_segment_times(
    trov::read_fragment_times(context.context, scanner, 1, trov::frac32_t(0, 1), {}, false, {}));
  uint32_t const mp4_timescale =
    trov::trak_t(trov::moov_i(scanner.read(scanner.moov_).get()).find_trak(1))
      .mdia_.mdhd_.timescale_;
  // Four groups of pictures of two seconds.
  ASSERT_EQ(ts_times.size(), 5u);
  EXPECT_EQ(relative_us(ts_times, ts_timescale), relative_us(mp4_times, mp4_timescale));
  EXPECT_EQ(relative_us(ts_times, ts_timescale)[1], 2000000u);

  // Audio, all sync samples: two seconds on the clock's grid (to an AAC
  // frame); the first fragment reaches the first multiple of two seconds.
  std::shared_ptr<trov::ts_track_t const> const audio_track =
    trov::load_kept_ts_track(context.context, ts_record("soun", ts_audio_pid));
  trov::sample_table_t const& audio = audio_track->table();
  uint32_t const audio_timescale = audio.trak_.mdia_.mdhd_.timescale_;
  segment_times_t const audio_times = ts_boundaries(context.context, ism, audio);
  ASSERT_GE(audio_times.size(), 4u);
  for(std::size_t k = 2; k + 1 < audio_times.size(); ++k)
  {
    uint64_t const length = trov::rescale_time(audio_times[k] - audio_times[k - 1], 1000000,
                                               audio_timescale);
    EXPECT_LT(length > 2000000u ? length - 2000000u : 2000000u - length, 21334u) << k;
  }

  // A configured length merges groups of pictures.
  trov::ism_t longer = ts_manifest();
  longer.hls_minimum_fragment_length = trov::frac32_t(4, 1);
  EXPECT_EQ(relative_us(ts_boundaries(context.context, longer, video), ts_timescale),
            (std::vector<uint64_t>{0, 4000000, 8000000}));
}

// Fragment by fragment, by number and by start time: each starts at a key
// frame, the samples add up to the track, only the last is flagged as such
// and each names the one after it.
TEST(mp4_backend_ts_file, fragments_by_index_and_by_time_cover_the_track_once)
{
  REQUIRE_TS_FILE_MEDIA();
  prep_context_t context(0);
  trov::ism_t ism = ts_manifest();
  trov::smil_switch_t const record = ts_record("vide", ts_video_pid);
  std::shared_ptr<trov::ts_track_t const> const whole_track =
    trov::load_kept_ts_track(context.context, record);
  trov::sample_table_t const& whole = whole_track->table();
  segment_times_t const times = ts_boundaries(context.context, ism, whole);
  uint32_t const timescale = whole.trak_.mdia_.mdhd_.timescale_;
  uint32_t const output_timescale =
    trov::get_output_timescale(whole.trak_, trov::playout_format_hls);
  auto backend =
    trov::create_fragment_backend_ts(context.context, ism, record, trov::playout_format_hls);

  std::size_t samples = 0;
  for(std::size_t k = 0; k + 1 < times.size(); ++k)
  {
    SCOPED_TRACE(k);
    trov::output_track_t track(trov::playout_format_hls, record);
    trov::sample_table_t const fragment = backend->fragment_by_index(track, k);
    ASSERT_FALSE(fragment.fragment_samples_.empty());
    EXPECT_TRUE(trov::is_sync_sample(*fragment.fragment_samples_.begin()));
    EXPECT_EQ(fragment.fragment_samples_.base_media_decode_time_, times[k]);
    EXPECT_EQ(track.fragment_index_, k);
    EXPECT_EQ(track.is_last_fragment_, k + 2 == times.size());
    EXPECT_EQ(track.is_first_fragment_, k == 0);
    // The timeline reaches to the end of the next fragment.
    ASSERT_FALSE(track.fragment_timeline_.times_.empty());
    EXPECT_EQ(track.fragment_timeline_.times_.front().t_, times[k]);
    EXPECT_EQ(track.fragment_timeline_.get_end_time(), times[std::min(k + 2, times.size() - 1)]);
    samples += fragment.fragment_samples_.size();

    trov::output_track_t by_time(trov::playout_format_hls, record);
    trov::sample_table_t const same = backend->fragment_by_time(
      by_time, trov::rescale_time(times[k], output_timescale, timescale));
    EXPECT_EQ(by_time.fragment_index_, k);
    EXPECT_EQ(same.fragment_samples_.size(), fragment.fragment_samples_.size());
  }
  EXPECT_EQ(samples, whole.fragment_samples_.size());

  trov::output_track_t track(trov::playout_format_hls, record);
  expect_failure([&] { backend->fragment_by_index(track, times.size() - 1); },
                 TROV_FRAGMENT_NOT_FOUND,
                 "Fragment " + std::to_string(times.size()) + " not available");
  uint64_t const between = trov::rescale_time(times[0], output_timescale, timescale) + 1;
  expect_failure([&] { backend->fragment_by_time(track, between); },
                 TROV_FRAGMENT_NOT_FOUND,
                 "Fragment t=" + std::to_string(between) + " not available");
}

// What a muxed segment does: the audio over each video fragment's span,
// from the beginning for the first and to the end for the last. Joined,
// the spans hand out every audio sample exactly once, although the audio
// begins before the first key frame.
TEST(mp4_backend_ts_file, audio_over_the_video_spans_is_served_once)
{
  REQUIRE_TS_FILE_MEDIA();
  prep_context_t context(0);
  trov::ism_t const ism = ts_manifest();
  std::shared_ptr<trov::ts_track_t const> const video_track = kept_video(context);
  trov::sample_table_t const& video = video_track->table();
  segment_times_t times = ts_boundaries(context.context, ism, video);
  times.front() = 0;
  times.back() = UINT64_MAX;
  uint32_t const timescale = video.trak_.mdia_.mdhd_.timescale_;
  trov::smil_switch_t const audio_record = ts_record("soun", ts_audio_pid);
  std::size_t const all =
    trov::load_kept_ts_track(context.context, audio_record)->table().fragment_samples_.size();
  auto backend = trov::create_timespan_backend_ts(context.context, audio_record);
  std::size_t served = 0;
  uint64_t next_dts = 0;
  for(std::size_t k = 0; k + 1 < times.size(); ++k)
  {
    SCOPED_TRACE(k);
    trov::sample_table_t const part =
      backend->samples_in_timespan(trov::time_span_t(times[k], times[k + 1]), timescale);
    ASSERT_FALSE(part.fragment_samples_.empty());
    if(k != 0)
    {
      EXPECT_EQ(part.fragment_samples_.base_media_decode_time_, next_dts);
    }
    next_dts = part.fragment_samples_.base_media_decode_time_ +
               part.fragment_samples_.get_duration();
    served += part.fragment_samples_.size();
  }
  EXPECT_EQ(served, all);
}

TEST(mp4_backend_ts_file, a_pid_the_stream_does_not_carry_is_not_found)
{
  REQUIRE_TS_FILE_MEDIA();
  prep_context_t context(0);
  trov::ism_t ism = ts_manifest();
  trov::smil_switch_t const record = ts_record("vide", 0x1fe);
  expect_failure_containing(
    [&] { trov::create_fragment_backend_ts(context.context, ism, record, trov::playout_format_hls); },
    TROV_404, "No track 510");
  expect_failure_containing([&] { trov::create_timespan_backend_ts(context.context, record); },
                            TROV_404, "No track 510");
}

std::vector<uint8_t> bytes_of(trov::sample_table_t const& table)
{
  std::vector<uint8_t> bytes(buckets_size(table.fragment_samples_.data_.get()));
  if(!bytes.empty())
    trov::buckets_flatten_to_buffer(table.fragment_samples_.data_.get(), bytes.data());
  return bytes;
}

// A kept track holds no bytes: for every span it reads the units of the
// file that hold its samples and hands out what the track read whole for
// one request has there (the first span starts the file, the last ends it).
TEST(mp4_backend_ts_file, a_kept_track_serves_the_bytes_of_the_stream)
{
  REQUIRE_TS_FILE_MEDIA();
  prep_context_t context(0);
  trov::ism_t const ism = ts_manifest();
  for(auto const& [handler, pid] : {std::pair<char const*, uint32_t>("vide", ts_video_pid),
                                    std::pair<char const*, uint32_t>("soun", ts_audio_pid)})
  {
    SCOPED_TRACE(handler);
    trov::smil_switch_t const record = ts_record(handler, pid);
    auto const kept = trov::load_kept_ts_track(context.context, record);
    ASSERT_NE(kept, nullptr);
    trov::sample_table_t const whole = trov::read_ts_file_track(context.context, record);
    ASSERT_EQ(whole.fragment_samples_.size(), kept->table().fragment_samples_.size());
    segment_times_t const times = ts_boundaries(context.context, ism, kept->table());
    ASSERT_GE(times.size(), 3u);
    for(std::size_t i = 0; i + 1 != times.size(); ++i)
    {
      SCOPED_TRACE(i);
      trov::time_span_t const span(times[i], times[i + 1]);
      trov::sample_table_t const served =
        kept->samples_serving(context.context, record.src, span);
      trov::sample_table_t read = trov::copy_sample_table(whole);
      auto const range = trov::get_samples_in_timespan(context.context, read, span);
      read.fragment_samples_.keep_range(range.first, range.second);
      ASSERT_FALSE(served.fragment_samples_.empty());
      EXPECT_EQ(served.fragment_samples_.size(), read.fragment_samples_.size());
      EXPECT_EQ(served.fragment_samples_.base_media_decode_time_,
                read.fragment_samples_.base_media_decode_time_);
      EXPECT_EQ(bytes_of(served), bytes_of(read));
    }
  }
}

// The demultiplexed track is kept per version of the file: read again, the
// same file is not demultiplexed again; changed, it is.
TEST(mp4_backend_ts_file, tracks_are_kept_per_version_of_the_file)
{
  REQUIRE_TS_FILE_MEDIA();
  prep_context_t context(0);
  temp_dir_t dir;
  std::string const path = dir.file("copy.ts");
  std::vector<uint8_t> const bytes = read_bytes(ts_file_media_t::get().ts_);
  write_bytes(path, bytes);
  trov::smil_switch_t record = ts_record("vide", ts_video_pid);
  record.src = trov::create_url_from_path(path);
  auto const first = trov::load_kept_ts_track(context.context, record);
  EXPECT_EQ(trov::load_kept_ts_track(context.context, record), first);

  // Half the stream: another size, another version.
  dir.rename_over("copy.ts", std::string(bytes.begin(), bytes.begin() + long(bytes.size() / 188 / 2 * 188)));
  prep_context_t next_request(0);
  auto const second = trov::load_kept_ts_track(next_request.context, record);
  EXPECT_NE(second, first);
  EXPECT_LT(second->table().fragment_samples_.size(), first->table().fragment_samples_.size());
}

} // namespace
} // namespace trov_test
