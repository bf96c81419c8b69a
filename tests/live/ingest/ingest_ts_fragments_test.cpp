// A pushed MPEG-TS segment rewritten as fragmented MP4 for the
// fragmented-MP4 ingest: ffprobe and ffmpeg read the result and find the
// segment's streams, decode times and decoded frames; a run of segments
// across the wrap of the 33-bit clock continues the stored stream; and the
// correction table of one track's times against its stored end.

#include "live/ingest/ingest_ts_fragments.h"

#include "core/mp4_exception.h"
#include "live/ts_ingest_media.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace trov_test {
namespace {

constexpr uint64_t wrap = uint64_t(1) << 33;

#define REQUIRE_TS_MEDIA()                                                     \
  do                                                                           \
  {                                                                            \
    if(!ts_ingest_media_t::get().available())                                  \
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg or ffprobe not installed");            \
  } while(0)

// The fragmented MP4 of the segment at `ts_path`, written to `mp4_path`;
// `rows` gives the stored rows by track id.
void write_fragments(prep_context_t& holder, std::string const& ts_path,
                     std::map<uint32_t, trov::stream_row_t> const& rows,
                     std::string const& mp4_path, std::vector<uint32_t>* asked = nullptr)
{
  tables_t const tables = load_ts_tables(holder.context, ts_path);
  trov::unique_buckets_ptr out = trov::buckets_create();
  trov::write_ingest_fragments(
    holder.context,
    [&](uint32_t track_id) -> trov::stream_row_t const* {
      if(asked)
        asked->push_back(track_id);
      auto it = rows.find(track_id);
      return it == rows.end() ? nullptr : &it->second;
    },
    tables, out.get());
  write_bytes(mp4_path, bytes_of_buckets(out.get()));
}

std::vector<prep_context_t::line_t> lines_at_or_below(prep_context_t const& holder,
                                                      int level)
{
  std::vector<prep_context_t::line_t> lines;
  for(auto const& line : holder.lines)
    if(line.level <= level)
      lines.push_back(line);
  return lines;
}

TEST(write_ingest_fragments, ffprobe_reads_the_segment_streams_times_and_frames)
{
  REQUIRE_TS_MEDIA();
  std::string const ts = ts_ingest_media_t::get().segment();
  temp_dir_t dir;
  std::string const mp4 = dir.file("segment.mp4");
  prep_context_t holder(trov::log_level_debug);
  std::vector<uint32_t> asked;
  write_fragments(holder, ts, {}, mp4, &asked);

  // New tracks: each looked up once, nothing corrected or logged.
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(lines_at_or_below(holder, trov::log_level_warning).empty());

  std::string const brands =
    run_command("ffprobe -v error -show_entries format_tags=major_brand,compatible_brands "
                "-of default=nw=1 '" + mp4 + "'");
  EXPECT_NE(brands.find("major_brand=iso6"), std::string::npos) << brands;
  EXPECT_NE(brands.find("compatible_brands=iso6dashisml"), std::string::npos) << brands;

  std::vector<probed_stream_t> const in = probe_packets(ts);
  std::vector<probed_stream_t> const out = probe_packets(mp4);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(in.size(), 2u);
  for(std::size_t s = 0; s != 2; ++s)
  {
    SCOPED_TRACE(in[s].codec_name);
    EXPECT_EQ(out[s].codec_name, in[s].codec_name);
    ASSERT_EQ(out[s].pts.size(), in[s].pts.size());
    // The fragments start at the segment's first presentation time, and
    // every packet keeps its place after it. (ffmpeg shows the fragments'
    // negative composition offsets by moving all their presentation
    // times, so the times are compared from the first.)
    auto const same_time = [&](int64_t in_time, int64_t out_time) {
      __extension__ using wide = __int128;
      wide const a = wide(in_time) * in[s].time_base_num * out[s].time_base_den;
      wide const b = wide(out_time) * out[s].time_base_num * in[s].time_base_den;
      wide const tick = wide(in[s].time_base_den) * out[s].time_base_num;
      return (a > b ? a - b : b - a) < tick;
    };
    EXPECT_TRUE(same_time(in[s].pts[0], out[s].dts[0]))
      << in[s].pts[0] << " vs " << out[s].dts[0];
    for(std::size_t p = 0; p != in[s].pts.size(); ++p)
      EXPECT_TRUE(same_time(in[s].pts[p] - in[s].pts[0], out[s].pts[p] - out[s].pts[0]))
        << "packet " << p << ": " << in[s].pts[p] << " vs " << out[s].pts[p];
  }
  EXPECT_EQ(out[0].codec_name, "h264");
  EXPECT_EQ(out[1].codec_name, "aac");

  for(char const* kind : {"v", "a"})
  {
    SCOPED_TRACE(kind);
    std::vector<std::string> const decoded_ts = frame_digests(ts, kind);
    EXPECT_FALSE(decoded_ts.empty());
    EXPECT_EQ(frame_digests(mp4, kind), decoded_ts);
  }
}

// The stored rows after a segment: each stream's end as ffprobe reads the
// written fragments.
void store_ends(std::string const& mp4, std::map<uint32_t, trov::stream_row_t>& rows,
                std::vector<uint32_t> const& track_ids)
{
  std::vector<probed_stream_t> const streams = probe_packets(mp4);
  ASSERT_EQ(streams.size(), track_ids.size());
  for(std::size_t s = 0; s != streams.size(); ++s)
  {
    trov::stream_row_t& row = rows[track_ids[s]];
    row.name_ = "cam";
    row.track_id_ = track_ids[s];
    row.timescale_ = uint32_t(streams[s].time_base_den);
    row.duration_ = uint64_t(streams[s].end());
  }
}

TEST(write_ingest_fragments, segments_across_the_clock_wrap_continue_the_stream)
{
  REQUIRE_TS_MEDIA();
  temp_dir_t dir;
  prep_context_t holder(trov::log_level_debug);
  std::map<uint32_t, trov::stream_row_t> rows;
  std::vector<std::string> const& segments = ts_ingest_media_t::get().wrap_segments();
  int64_t first_video_dts = -1;
  for(std::size_t i = 0; i != segments.size(); ++i)
  {
    SCOPED_TRACE("segment " + std::to_string(i));
    std::string const mp4 = dir.file("wrap" + std::to_string(i) + ".mp4");
    std::vector<uint32_t> asked;
    write_fragments(holder, segments[i], rows, mp4, &asked);
    std::vector<probed_stream_t> const out = probe_packets(mp4);
    ASSERT_EQ(out.size(), 2u);
    if(first_video_dts < 0)
      first_video_dts = out[0].dts.front();
    for(std::size_t s = 0; s != out.size() && !rows.empty(); ++s)
    {
      trov::stream_row_t const& row = rows.at(asked[s]);
      EXPECT_EQ(uint64_t(out[s].dts.front()), row.duration_) << out[s].codec_name;
    }
    for(char const* kind : {"v", "a"})
      EXPECT_EQ(frame_digests(mp4, kind), frame_digests(segments[i], kind)) << kind;
    store_ends(mp4, rows, asked);
  }
  // Six seconds of video on one clock, past 2^33 ticks of 90 kHz.
  trov::stream_row_t const& video = rows.begin()->second;
  ASSERT_EQ(video.timescale_, 90000u);
  EXPECT_GT(video.duration_, wrap);
  EXPECT_EQ(video.duration_ - uint64_t(first_video_dts), 6u * 90000u);
  for(auto const& line : holder.lines)
    EXPECT_EQ(line.text.find("discontinuity detected"), std::string::npos) << line.text;
}

struct correction_case_t
{
  char const* what;
  uint64_t stored_end;
  uint64_t first;
  uint64_t corrected_first;
  /// The warning or error line; empty when none.
  std::string logged;
};

std::vector<correction_case_t> const correction_cases = {
  {"continues exactly", 1000, 1000, 1000, ""},
  {"one tick early", 1000, 999, 1000, "fixing small discontinuity in: cam (2)"},
  {"after a wrap", wrap + 1000, 1000, wrap + 1000, ""},
  {"one tick early after a wrap", wrap + 1000, 999, wrap + 1000,
   "fixing small discontinuity in: cam (2)"},
  {"late segment from before the wrap", wrap + 1000, 71583ull * 90000, 71583ull * 90000,
   "discontinuity detected in: cam (2), fragment time=6442470000, stream "
   "duraton=8589935592"},
  {"gap kept", 1000, 5000, 5000,
   "discontinuity detected in: cam (2), fragment time=5000, stream duraton=1000"},
  {"overlap kept", 5000, 1000, 1000,
   "discontinuity detected in: cam (2), fragment time=1000, stream duraton=5000"},
};

trov::fragment_samples_t samples_from(uint64_t first)
{
  trov::fragment_samples_t::samples_t samples(3);
  for(std::size_t i = 0; i != samples.size(); ++i)
  {
    samples[i].dts_ = first + i * 3600;
    samples[i].duration_ = 3600;
    samples[i].sample_description_index_ = 1;
  }
  return trov::fragment_samples_t(first, std::move(samples), trov::buckets_create(),
                                  trov::buckets_create());
}

TEST(correct_ingest_timestamps, correction_table)
{
  for(correction_case_t const& c : correction_cases)
  {
    SCOPED_TRACE(c.what);
    prep_context_t holder(trov::log_level_debug);
    trov::stream_row_t row;
    row.name_ = "cam";
    row.track_id_ = 2;
    row.timescale_ = 90000;
    row.duration_ = c.stored_end;
    trov::fragment_samples_t samples = samples_from(c.first);
    trov::correct_ingest_timestamps(holder.context, row, samples);

    EXPECT_EQ(samples.base_media_decode_time_, c.corrected_first);
    for(std::size_t i = 0; i != samples.size(); ++i)
      EXPECT_EQ((samples.begin() + std::ptrdiff_t(i))->dts_, c.corrected_first + i * 3600);

    auto const logged = lines_at_or_below(holder, trov::log_level_warning);
    if(c.logged.empty())
      EXPECT_TRUE(logged.empty());
    else
    {
      ASSERT_EQ(logged.size(), 1u);
      bool const is_error = c.logged.rfind("discontinuity detected", 0) == 0;
      EXPECT_EQ(logged[0].level, is_error ? trov::log_level_error : trov::log_level_warning);
      EXPECT_EQ(logged[0].text, c.logged);
    }
    // The wrap decision is always noted at debug level.
    EXPECT_EQ(holder.count("stream cam (2) with duration " + std::to_string(c.stored_end) +
                           "/90000 fragment_time=" + std::to_string(c.first)),
              1);
  }
}

TEST(correct_ingest_timestamps, times_beyond_64_bits_are_refused)
{
  prep_context_t holder(trov::log_level_debug);
  trov::stream_row_t row;
  row.name_ = "cam";
  row.track_id_ = 2;
  row.timescale_ = 90000;
  row.duration_ = UINT64_MAX - 10;
  // Moved by 2^64 - 2^33, the last sample would end past 2^64.
  trov::fragment_samples_t samples = samples_from(wrap - 100);
  expect_failure([&] { trov::correct_ingest_timestamps(holder.context, row, samples); },
                 TROV_400, "Timestamps out of range in: cam (2)");
}

// A segment whose H.264 carries no SPS or PPS (an encoder that sends them
// only once, a segment cut before them) cannot be described: the segment is
// refused as the client's, naming the track, and nothing is written.
TEST(write_ingest_fragments, video_without_parameter_sets_is_refused)
{
  if(!have_program("ffmpeg"))
    QUILLON_SKIP_WITHOUT_PEER("ffmpeg not installed");
  temp_dir_t dir;
  std::string const ts = dir.file("no-parameter-sets.ts");
  run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
              "-i testsrc=size=64x64:rate=10 -t 1 -c:v libx264 -g 5 -pix_fmt yuv420p "
              "-bsf:v 'filter_units=remove_types=7|8' -f mpegts '" + ts + "'");
  prep_context_t holder(trov::log_level_warning);
  tables_t const tables = load_ts_tables(holder.context, ts);
  ASSERT_EQ(tables.size(), 1u);
  trov::unique_buckets_ptr out = trov::buckets_create();
  expect_failure(
    [&] {
      trov::write_ingest_fragments(
        holder.context, [](uint32_t) -> trov::stream_row_t const* { return nullptr; }, tables,
        out.get());
    },
    TROV_415, "Video track 256 of the segment has no parameter sets");
  EXPECT_EQ(::buckets_size(out.get()), 0u);
}

} // namespace
} // namespace trov_test
