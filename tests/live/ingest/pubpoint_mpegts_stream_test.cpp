// MPEG-TS and HLS ingest requests against a publishing point in a temporary
// folder: ffmpeg-made segments posted one per request land as fragment rows
// that continue the stream (read back with the sqlite3 tool and ffprobe),
// across the wrap of the 33-bit clock and past a missing segment; and the
// refusals of a body over the size limit, an empty body and a broken
// master playlist.

#include "live/ingest/pubpoint_ingest.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "live/ts_ingest_media.h"
#include "support/context_holder.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace trov_test {
namespace {

constexpr uint64_t wrap = uint64_t(1) << 33;
constexpr std::size_t chunk_size = 8192;

// The context of one request into the publishing point `isml`; its lines
// are kept.
struct ingest_request_t
{
  ingest_request_t(std::string const& isml, std::string const& file)
    : isml_(isml)
  {
    holder.keep_log_lines(trov::log_level_warning);
    context.filename_ = isml_.c_str();
    context.options_->file = file;
  }

  // The path outlives the context that points at it.
  std::string isml_;
  trov_test::context_holder_t holder;
  mp4_process_context_t& context = holder.context;
  std::vector<trov_test::context_holder_t::line_t>& lines = holder.lines;
};

// What the glue sees of one request: the status of each chunk up to the
// first failure, and that failure's text.
struct post_result_t
{
  int32_t status = 200;
  std::string error;
  /// The chunks taken before the failure (the empty one counted).
  std::size_t chunks = 0;
};

// Feeds `body` the way the glue does: 8192-byte chunks through
// post_handler_insert, then the empty chunk; stops at the first failure.
post_result_t feed(::post_handler_t* handler, bytes_t const& body)
{
  post_result_t result;
  char error[512];
  auto const insert = [&](std::size_t first, std::size_t last) {
    result.status = ::post_handler_insert(handler, body.data() + first,
                                              body.data() + last, error, sizeof error);
    if(result.status != 200)
      result.error = error;
    else
      ++result.chunks;
    return result.status == 200;
  };
  for(std::size_t at = 0; at < body.size(); at += chunk_size)
    if(!insert(at, std::min(body.size(), at + chunk_size)))
      return result;
  insert(body.size(), body.size());
  return result;
}

struct publishing_point_t
{
  publishing_point_t()
  {
    ::setenv("QUILLON_LOCK_DIR", dir.file("locks").c_str(), 1);
  }
  ~publishing_point_t() { ::unsetenv("QUILLON_LOCK_DIR"); }

  // One POST of `body` to `file` behind the publishing point; `playlist`
  // chooses the HLS stream. `limit` overrides the body limit when set.
  post_result_t post(std::string const& file, bytes_t const& body, int playlist = 0,
                     uint64_t limit = 0, ingest_request_t** keep = nullptr)
  {
    requests.push_back(std::make_unique<ingest_request_t>(isml, file));
    ingest_request_t& request = *requests.back();
    if(limit != 0)
      request.context.ingest_ts_body_limit_ = limit;
    ::post_handler_t* handler =
      trov::pubpoint_mpegts_stream_init(&request.context, playlist);
    EXPECT_NE(handler, nullptr) << request.context.result_text_;
    post_result_t result;
    if(handler != nullptr)
      result = feed(handler, body);
    ::post_handler_free(handler);
    if(keep)
      *keep = &request;
    return result;
  }

  std::string sql(std::string const& query) const
  {
    return run_command("sqlite3 -batch -separator ' ' '" + database + "' \"" + query + "\"");
  }

  // The stored fragments of one track: (time, duration) in store order.
  std::vector<std::pair<uint64_t, uint64_t>> fragments(uint32_t track_id) const
  {
    std::istringstream rows(sql("select f.time, f.duration from fragments f join streams s "
                                "on s.id = f.stream_id where s.track_id = " +
                                std::to_string(track_id) + " order by f.id"));
    std::vector<std::pair<uint64_t, uint64_t>> result;
    for(uint64_t time, duration; rows >> time >> duration;)
      result.emplace_back(time, duration);
    return result;
  }

  temp_dir_t dir{"quillon-ts-pubpoint"};
  std::string isml = dir.file("live.isml");
  std::string database = dir.file("live.db3");
  std::string media = dir.file("live.isml.d/cam.ismv");
  std::vector<std::unique_ptr<ingest_request_t>> requests;
};

bool exists(std::string const& path)
{
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0;
}

#define REQUIRE_INGEST_PEERS()                                                 \
  do                                                                           \
  {                                                                            \
    if(!ts_ingest_media_t::get().available() || !have_program("sqlite3"))      \
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg, ffprobe or sqlite3 not installed");   \
  } while(0)

// The ffmpeg track ids the TS reader keeps: the elementary PIDs.
constexpr uint32_t video_track = 0x100;
constexpr uint32_t audio_track = 0x101;

TEST(pubpoint_mpegts_stream, segments_one_per_request_continue_the_stream_across_the_wrap)
{
  REQUIRE_INGEST_PEERS();
  publishing_point_t point;
  std::vector<std::string> const& segments = ts_ingest_media_t::get().wrap_segments();
  std::vector<std::string> decoded;
  for(std::size_t i = 0; i != segments.size(); ++i)
  {
    post_result_t const result =
      point.post("Streams(cam)/wrap" + std::to_string(i) + ".ts", read_bytes(segments[i]));
    ASSERT_EQ(result.status, 200) << result.error;
    for(std::string const& digest : frame_digests(segments[i], "v"))
      decoded.push_back(digest);
  }
  for(auto const& request : point.requests)
    for(auto const& line : request->lines)
      EXPECT_GT(line.level, trov::log_level_error) << line.text;

  for(uint32_t track : {video_track, audio_track})
  {
    SCOPED_TRACE(track);
    auto const rows = point.fragments(track);
    ASSERT_EQ(rows.size(), segments.size());
    for(std::size_t i = 1; i != rows.size(); ++i)
      EXPECT_EQ(rows[i].first, rows[i - 1].first + rows[i - 1].second) << "row " << i;
  }
  // Six seconds of 90 kHz video, ending past 2^33.
  auto const video = point.fragments(video_track);
  uint64_t const end = video.back().first + video.back().second;
  EXPECT_EQ(end - video.front().first, 6u * 90000u);
  EXPECT_GT(end, wrap);
  EXPECT_EQ(point.sql("select duration from streams where track_id = " +
                      std::to_string(video_track)),
            std::to_string(end) + "\n");

  // The stored media decodes to the segments' frames, in order.
  EXPECT_EQ(frame_digests(point.media, "v"), decoded);
}

TEST(pubpoint_mpegts_stream, a_missing_segment_across_the_wrap_leaves_a_gap_at_its_place)
{
  REQUIRE_INGEST_PEERS();
  publishing_point_t point;
  std::vector<std::string> const& segments = ts_ingest_media_t::get().wrap_segments();
  // Segment 3 (which crosses the wrap) is lost: segment 4 starts after the
  // wrap with small times and still counts as wrapped.
  for(std::size_t i : {0, 1, 2, 4})
    ASSERT_EQ(point.post("Streams(cam)/s.ts", read_bytes(segments[i])).status, 200);

  auto const rows = point.fragments(video_track);
  ASSERT_EQ(rows.size(), 4u);
  // Segments of one second, at 95440 s and on.
  EXPECT_EQ(rows[3].first, rows[2].first + 2 * 90000u);
  EXPECT_GT(rows[3].first, wrap);
  bool gap_logged = false;
  for(auto const& line : point.requests.back()->lines)
    gap_logged |= line.level == trov::log_level_error &&
                  line.text.rfind("discontinuity detected in: cam.ismv (256)", 0) == 0;
  EXPECT_TRUE(gap_logged);
}

TEST(pubpoint_mpegts_stream, a_late_segment_from_before_the_wrap_is_not_moved_by_a_wrap)
{
  REQUIRE_INGEST_PEERS();
  publishing_point_t point;
  std::vector<std::string> const& segments = ts_ingest_media_t::get().wrap_segments();
  for(std::size_t i : {0, 1, 2, 3, 4})
    ASSERT_EQ(point.post("Streams(cam)/s.ts", read_bytes(segments[i])).status, 200);
  auto const rows = point.fragments(video_track);
  ASSERT_EQ(rows.size(), 5u);

  // Segment 2 again, after the stream passed the wrap: it lies in the last
  // quarter of the clock, so it stays where it was first stored.
  point.post("Streams(cam)/s.ts", read_bytes(segments[2]));
  std::string const expected = "discontinuity detected in: cam.ismv (256), fragment time=" +
                               std::to_string(rows[2].first) + ", stream duraton=" +
                               std::to_string(rows[4].first + rows[4].second);
  int found = 0;
  for(auto const& line : point.requests.back()->lines)
    found += line.level == trov::log_level_error && line.text == expected;
  EXPECT_EQ(found, 1);
}

TEST(pubpoint_mpegts_stream, body_limit_refuses_the_first_byte_beyond_it)
{
  REQUIRE_INGEST_PEERS();
  bytes_t const body = read_bytes(ts_ingest_media_t::get().segment());
  {
    publishing_point_t point;
    post_result_t const result = point.post("Streams(cam)/s.ts", body, 0, body.size() - 1);
    EXPECT_EQ(result.status, 413);
    EXPECT_EQ(result.error, "MPEG-TS (one segment per request) body larger than " +
                              std::to_string(body.size() - 1) + " bytes");
    // The chunk that holds the last byte failed.
    EXPECT_EQ(result.chunks, (body.size() - 1) / chunk_size);
    EXPECT_FALSE(exists(point.media));
    EXPECT_EQ(point.sql("select count(*) from fragments"), "0\n");
  }
  {
    publishing_point_t point;
    EXPECT_EQ(point.post("Streams(cam)/s.ts", body, 0, body.size()).status, 200);
    EXPECT_EQ(point.sql("select count(*) from fragments"), "2\n");
  }
}

TEST(pubpoint_mpegts_stream, refusals_and_skips)
{
  REQUIRE_INGEST_PEERS();
  bytes_t const segment = read_bytes(ts_ingest_media_t::get().segment());
  // The program tables alone: streams without samples.
  bytes_t const tables_only(segment.begin(), segment.begin() + 2 * 188);
  {
    publishing_point_t point;
    post_result_t const result = point.post("Streams(cam)/s.ts", {});
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(result.error, "Empty MPEG-TS body");
  }
  {
    publishing_point_t point;
    ingest_request_t* request = nullptr;
    post_result_t const result = point.post("Streams(cam)/s.ts", tables_only, 0, 0, &request);
    EXPECT_EQ(result.status, 200) << result.error;
    std::string const expected =
      "Empty fragment:  " + point.isml + " / Streams(cam)/s.ts, skipping fragment";
    int found = 0;
    for(auto const& line : request->lines)
      found += line.level == trov::log_level_error && line.text == expected;
    EXPECT_EQ(found, 1);
    EXPECT_EQ(point.sql("select count(*) from fragments"), "0\n");
  }
}

TEST(pubpoint_mpegts_stream, data_after_the_end_fails)
{
  REQUIRE_INGEST_PEERS();
  publishing_point_t point;
  ingest_request_t request(point.isml, "Streams(cam)/s.ts");
  ::post_handler_t* handler = trov::pubpoint_mpegts_stream_init(&request.context, 0);
  ASSERT_NE(handler, nullptr);
  bytes_t const body = read_bytes(ts_ingest_media_t::get().segment());
  char error[512];
  EXPECT_EQ(::post_handler_insert(handler, body.data(), body.data() + body.size(), error,
                                      sizeof error),
            200);
  EXPECT_EQ(::post_handler_insert(handler, body.data(), body.data(), error, sizeof error),
            200);
  EXPECT_EQ(::post_handler_insert(handler, body.data(), body.data() + 1, error,
                                      sizeof error),
            500);
  EXPECT_NE(std::string(error).find("'buckets_'"), std::string::npos) << error;
  ::post_handler_free(handler);
}

struct playlist_case_t
{
  char const* what;
  char const* text;
  int32_t status;
  /// A part of the failure text; empty when accepted.
  char const* error;
};

playlist_case_t const playlist_cases[] = {
  {"media playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:4\n"
                     "#EXTINF:2.0,\ncam4.ts\n", 200, ""},
  {"master playlist", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1.64001e\"\n"
                      "cam.m3u8\n", 200, ""},
  {"master playlist with a broken attribute list",
   "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH\ncam.m3u8\n", 415, "Playlist line 2"},
  {"not a playlist", "hello", 415, "#EXTM3U"},
  {"random bytes", "\x93\x01\xfe#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nx\n", 415,
   "#EXTM3U"},
  {"a longer first tag", "#EXTM3UX\n#EXTINF:2.0,\ncam4.ts\n", 415, "#EXTM3U"},
  {"empty", "", 415, "#EXTM3U"},
  {"byte-order mark and CR LF", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:2.0,\r\ncam4.ts\r\n", 200,
   ""},
  {"master playlist without a variant",
   "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"a.m3u8\"\n"
   "#EXT-X-STREAM-INF:BANDWIDTH=800000\n", 415, "without a variant"},
};

TEST(pubpoint_m3u8_stream, master_playlists_are_checked_and_nothing_is_stored)
{
  for(playlist_case_t const& c : playlist_cases)
  {
    SCOPED_TRACE(c.what);
    publishing_point_t point;
    std::string const text = c.text;
    post_result_t const result =
      point.post("Streams(cam)/cam.m3u8", bytes_t(text.begin(), text.end()), 1);
    EXPECT_EQ(result.status, c.status) << result.error;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    EXPECT_FALSE(exists(point.isml));
    EXPECT_FALSE(exists(point.database));
  }
}

TEST(pubpoint_m3u8_stream, playlist_over_the_limit_is_refused)
{
  publishing_point_t point;
  std::string const text(100, '#');
  post_result_t const result =
    point.post("Streams(cam)/cam.m3u8", bytes_t(text.begin(), text.end()), 1, 99);
  EXPECT_EQ(result.status, 413);
  EXPECT_EQ(result.error, "HLS playlist body larger than 99 bytes");
}

TEST(pubpoint_mpegts_stream_init, failures_are_stored_in_the_context)
{
  publishing_point_t point;
  ingest_request_t request(point.isml, "Streams(../x)/s.ts");
  EXPECT_EQ(trov::pubpoint_mpegts_stream_init(&request.context, 0), nullptr);
  EXPECT_NE(request.context.result_, TROV_OK);
  EXPECT_EQ(trov::pubpoint_mpegts_stream_init(nullptr, 0), nullptr);
}

} // namespace
} // namespace trov_test
