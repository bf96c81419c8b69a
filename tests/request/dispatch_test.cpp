// Requests through the whole entry with real server manifests: these load
// the manifest of the request's URL before the dispatcher picks a writer.

#include "request/mp4_process.h"

#include "core/mp4_exception.h"
#include "io/output_buckets.h"

#include "hls/hls_segment_test_util.h"
#include "io/reference_etag.h"
#include "mp4/mp4_test_media.h"
#include "request/request_test_context.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using trov_test::io::reference_etag;
using trov_test::request_context_t;

void write_text(std::string const& path, std::string const& text)
{
  std::ofstream out(path);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

class dispatch : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if(!trov_test::have_program("ffmpeg"))
      return;
    dir_ = std::make_unique<trov_test::temp_dir_t>();
    trov_test::run_command(
      "ffmpeg -nostdin -hide_banner -loglevel error -y "
      "-f lavfi -i testsrc=size=160x90:rate=25 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 "
      "-c:v libx264 -g 25 -c:a aac -b:a 64k '" + dir_->file("movie.mp4") + "'");
    write_text(dir_->file("movie.ism"),
               "<smil><head/><body><switch>"
               "<video src=\"movie.mp4\"/><audio src=\"movie.mp4\"/>"
               "</switch></body></smil>");
    write_text(dir_->file("open.ism"),
               "<smil><head>"
               "<meta name=\"progressive_playout\" content=\"true\"/>"
               "</head><body><switch>"
               "<video src=\"movie.mp4\"/><audio src=\"movie.mp4\"/>"
               "</switch></body></smil>");
    write_text(dir_->file("live.isml"),
               "<smil><head/><body></body></smil>");
  }

  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override
  {
    if(!dir_)
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg is needed for the presentation");
  }

  static std::string path(char const* name) { return dir_->file(name); }

  static std::unique_ptr<trov_test::temp_dir_t> dir_;
};

std::unique_ptr<trov_test::temp_dir_t> dispatch::dir_;

struct row_t
{
  char const* manifest;
  char const* query;
  int status;
  char const* text;
};

TEST_F(dispatch, requests_reach_their_answers)
{
  row_t const rows[] = {
    { "movie.ism", "file=Manifest", 200, "" },
    { "movie.ism", "file=manifest", 200, "" },
    { "movie.ism", "file=movie.ismc", 200, "" },
    { "movie.ism", "file=QualityLevels(100)/Fragments(video=0)", 400,
      "Invalid track_spec" },
    // Without its parenthesis the name is no Smooth fragment name at all.
    { "movie.ism", "file=QualityLevels/Fragments(video=0)", 400,
      "QualityLevels/Fragments(video=0)" },
    // An HDS fragment name without the "-Seg" it needs: the client's error.
    { "movie.ism", "file=Seg1-Frag2", 400, "Missing -Seg specifier" },
    { "movie.ism", "file=events(abc)/movie.mpd", 200, "" },
    { "movie.ism", "file=events(abc/x.mpd", 400, "Invalid event_id" },
    { "movie.ism", "file=events(abc)", 400, "Invalid event_id" },
    { "movie.ism", "file=movie.xyz", 400, "movie.xyz" },
    { "movie.ism", "file=movie.mp4", 403, "Progressive download is forbidden" },
    // A media file is a manifest of its own tracks, without the option.
    { "movie.mp4", "file=movie.mp4", 403, "Progressive download is forbidden" },
    { "open.ism", "file=movie.mp4", 200, "" },
    { "open.ism", "file=movie.ismv", 200, "" },
    // Live publishing point commands.
    { "live.isml", "file=purge", 400, "purge" },
    { "live.isml", "file=Purge", 400, "Purge" },
    // A point that never took ingest: idle, and nothing archived is
    // still a document (200).
    { "live.isml", "file=state", 200, "" },
    { "live.isml", "file=archive", 200, "" },
    { "live.isml", "file=statistics", 200, "" },
    // Without `file`, the media file itself.
    { "movie.mp4", "", 200, "" },
    { "movie.mp4", "filter=type%3D%3D%22audio%22", 200, "" },
  };

  for(row_t const& row : rows)
  {
    SCOPED_TRACE(std::string(row.manifest) + "?" + row.query);
    request_context_t request;
    request.set_request(path(row.manifest), row.query);
    EXPECT_EQ(mp4_process(&request.context), row.status);
    EXPECT_EQ(request.result_text(), row.text);
  }
}

// The names of the media playlists that the master playlist of `manifest`
// lists, in its order.
std::vector<std::string> media_playlists(std::string const& manifest)
{
  request_context_t request;
  request.set_request(manifest, "file=movie.m3u8");
  EXPECT_EQ(mp4_process(&request.context), 200) << request.result_text();
  std::vector<uint8_t> const body = request.body();
  std::string const text(body.begin(), body.end());
  std::vector<std::string> names;
  std::size_t start = 0;
  while(start < text.size())
  {
    std::size_t end = text.find('\n', start);
    if(end == std::string::npos)
      end = text.size();
    std::string const line = text.substr(start, end - start);
    std::size_t const uri = line.find("URI=\"");
    if(uri != std::string::npos)
      names.push_back(line.substr(uri + 5, line.find('"', uri + 5) - uri - 5));
    else if(!line.empty() && line[0] != '#')
      names.push_back(line);
    start = end + 1;
  }
  for(std::string& name : names)
    name = name.substr(0, name.find('?'));
  return names;
}

// The track specs of a media playlist name: between "movie-" and ".m3u8".
std::string specs_of(std::string const& playlist)
{
  std::size_t const first = playlist.find('-') + 1;
  return playlist.substr(first, playlist.rfind(".m3u8") - first);
}

// Whatever a client writes in the URL, it is never our internal error: a
// mistake of its own is a 400 that says what was wrong, and no query may
// pin the worker.
TEST_F(dispatch, client_mistakes_are_bad_requests)
{
  std::vector<std::string> const playlists = media_playlists(path("movie.ism"));
  ASSERT_GE(playlists.size(), 2u);
  std::string audio;
  std::string muxed;
  for(std::string const& name : playlists)
  {
    if(name.find("audio") != std::string::npos && name.find("video") == std::string::npos)
      audio = specs_of(name);
    if(name.find("audio") != std::string::npos && name.find("video") != std::string::npos)
      muxed = specs_of(name);
  }
  ASSERT_FALSE(audio.empty()) << playlists.front();
  ASSERT_FALSE(muxed.empty()) << playlists.front();

  row_t const rows[] = {
    { "movie.ism", "file=movie-AUDIO.m3u8&hls_minimum_fragment_length=1/4294967295", 400,
      "Invalid value for option hls_minimum_fragment_length: "
      "1/4294967295: denominator above 1000000" },
    { "movie.ism", "file=movie-AUDIO.m3u8&hls_minimum_fragment_length=1/1000", 400,
      "Invalid value for option hls_minimum_fragment_length: "
      "1/1000 seconds: shorter than 1/10" },
    { "movie.ism", "file=movie-AUDIO.m3u8&hls_minimum_fragment_length=1/10", 200, "" },
    { "movie.ism", "file=movie-MUXED-1.ts&hls_psi=4294967295", 400,
      "Invalid value for option hls_psi: 4294967295/1 seconds: longer than 1800" },
    { "movie.ism", "file=movie-AUDIO.m3u8&fixed_gop=1/0", 400,
      "Invalid value for option fixed_gop: " },
    { "movie.mp4", "filter=systemBitrate/0>1", 400, "divide by zero" },
    { "movie.mp4", "filter=0/0==0", 400, "divide by zero" },
    { "movie.mp4", "filter=type%3D%3D", 400,
      "expecting <unnamed-rule> at col 6 (type==)" },
    { "movie.mp4", "filter=type%3D%3D1", 400, "compare: Invalid types" },
    { "movie.mp4", "filter=bitrate>1", 400, "Unknown variable name: bitrate" },
    { "movie.ism", "file=movie-MUXED.m3u8&hls_trov=1", 400,
      "hls_trov: a media playlist carries one track, or video with its text track" },
    { "movie.ism", "file=movie-AUDIO.m3u8&hls_trov=1", 200, "" },
    { "movie.ism", "file=movie-AUDIO.aac", 400, "Missing fragment specifier" },
    { "movie.ism", "file=movie-AUDIO-1x.aac", 400, "Invalid character conversion (1x)" },
    { "movie.ism", "file=movie-.aac", 400, "Invalid request" },
    { "movie.ism", "file=movie-MUXED.ts", 400, "Missing fragment specifier" },
    { "movie.ism", "file=movie-MUXED-99999999999999999999.ts", 400,
      "Positive integer overflow (99999999999999999999)" },
    { "movie.ism", "file=movie-audio=1k-1.ts", 400, "Invalid character conversion (1k)" },
    { "movie.ism", "file=movie-AUDIO-1.aac", 200, "" },
    { "movie.ism", "file=QualityLevels(1x)/Fragments(audio=0)", 400,
      "Invalid character conversion (1x)" },
    { "movie.ism", "file=QualityLevels(1,a=%25zz)/Fragments(audio=0)", 400,
      "Invalid escape sequence" },
  };
  auto const with_specs = [&](std::string query) {
    for(auto const& [mark, specs] : { std::pair<std::string, std::string>("AUDIO", audio),
                                      std::pair<std::string, std::string>("MUXED", muxed) })
    {
      std::size_t const at = query.find(mark);
      if(at != std::string::npos)
        query.replace(at, mark.size(), specs);
    }
    return query;
  };
  for(row_t const& row : rows)
  {
    std::string const query = with_specs(row.query);
    SCOPED_TRACE(std::string(row.manifest) + "?" + query);
    request_context_t request;
    request.set_request(path(row.manifest), query);
    EXPECT_EQ(mp4_process(&request.context), row.status);
    EXPECT_NE(request.result_text().find(row.text), std::string::npos)
      << request.result_text();
  }
}

// The answer of the file road carries an ETag over its heap bytes with the
// version tag blanked: for an empty answer the digest of nothing.
TEST_F(dispatch, settings_of_a_publishing_point_is_not_found_with_an_etag)
{
  request_context_t request;
  request.set_request(path("live.isml"), "file=settings");
  EXPECT_EQ(mp4_process(&request.context), 404);
  EXPECT_EQ(request.context.result_, TROV_404);
  EXPECT_EQ(request.body().size(), 0u);
  EXPECT_EQ(request.context.buckets_->etag_, reference_etag(""));
}

// Generated text carries the version tag; the ETag does not depend on it,
// so that a new build does not invalidate every cached answer.
TEST_F(dispatch, etag_blanks_the_version_tag)
{
  std::string const written =
    "<!-- Created with Kavex" + trov::create_version_tag() + " -->";
  request_context_t request;
  request.set_request(path("live.isml"), "file=settings");
  buckets_insert_tail(request.context.buckets_,
                      bucket_t::heap_create(written.data(), written.size()));

  EXPECT_EQ(mp4_process(&request.context), 404);
  EXPECT_EQ(request.context.buckets_->etag_,
            reference_etag("<!-- Created with Kavex() -->"));
}

std::vector<std::string> debug_lines;

void record_debug(void*, int level, char const* text)
{
  if(level == trov::log_level_debug)
    debug_lines.push_back(text);
}

// What the request opened is logged at debug level, one line per resource.
TEST_F(dispatch, logs_the_resources_it_opened)
{
  request_context_t request;
  request.set_request(path("live.isml"), "file=settings");
  request.context.log_level_ = trov::log_level_debug;
  request.context.log_error_callback_ = record_debug;
  debug_lines.clear();

  EXPECT_EQ(mp4_process(&request.context), 404);
  bool found = false;
  for(std::string const& line : debug_lines)
    found = found || (trov_test::starts_with(line, "stat: url=") &&
                      line.find("live.isml") != std::string::npos);
  EXPECT_TRUE(found);
}

} // namespace

namespace {

// "name=bitrate" of the track of `handler` ("soun", "vide") of movie.ism,
// as the playlists name it.
std::string spec_of(std::string const& manifest, char const* handler)
{
  return trov_test::track_specs(manifest, {handler});
}

std::size_t completions(std::vector<std::string> const& lines)
{
  std::size_t count = 0;
  for(std::string const& line : lines)
    count += trov_test::starts_with(line, "verify_and_update_smil_switch: ") ? 1 : 0;
  return count;
}

} // namespace

// Every row that reads tracks completes the records of the manifest from
// their sources once a request, whoever needs them after the front: one
// debug line per record.
TEST_F(dispatch, each_row_completes_the_records_once)
{
  std::string const manifest = path("movie.ism");
  std::string const audio = spec_of(manifest, "soun");
  std::string const video = spec_of(manifest, "vide");
  std::string const video_bitrate = video.substr(video.find('=') + 1);
  std::string const names[] = {
    "movie-" + audio + "-" + video + "-1.ts",
    "keyframes/movie-" + video + "-1.ts",
    "movie-" + audio + "-1.aac",
    "movie.m3u8",
    "movie-" + audio + ".m3u8",
    "QualityLevels(" + video_bitrate + ")/Fragments(video=0)",
    "Manifest",
    "movie.csm",
  };
  for(std::string const& name : names)
  {
    SCOPED_TRACE(name);
    request_context_t request;
    request.set_request(manifest, "file=" + name);
    request.context.log_level_ = trov::log_level_debug;
    request.context.log_error_callback_ = record_debug;
    debug_lines.clear();
    EXPECT_EQ(mp4_process(&request.context), 200) << request.result_text();
    EXPECT_EQ(completions(debug_lines), 2u);
  }
}

// A row checks the playout switch of its own delivery, and only that one.
TEST_F(dispatch, each_row_checks_its_playout_switch)
{
  std::string const manifest = path("movie.ism");
  std::string const audio = spec_of(manifest, "soun");
  std::string const video = spec_of(manifest, "vide");
  std::string const video_bitrate = video.substr(video.find('=') + 1);
  for(char const* option : {"hls_playout", "iss_playout"})
  {
    write_text(path("closed.ism"),
               std::string("<smil><head><meta name=\"") + option +
                 "\" content=\"false\"/></head><body><switch>"
                 "<video src=\"movie.mp4\"/><audio src=\"movie.mp4\"/>"
                 "</switch></body></smil>");
    bool const hls_closed = std::string(option) == "hls_playout";
    struct name_t
    {
      std::string name;
      bool hls;
    };
    name_t const names[] = {
      {"closed-" + audio + "-" + video + "-1.ts", true},
      {"closed-" + audio + "-1.aac", true},
      {"closed.m3u8", true},
      {"closed-" + audio + ".m3u8", true},
      {"QualityLevels(" + video_bitrate + ")/Fragments(video=0)", false},
      {"Manifest", false},
      {"closed.csm", false},
    };
    for(name_t const& n : names)
    {
      SCOPED_TRACE(std::string(option) + " " + n.name);
      request_context_t request;
      request.set_request(path("closed.ism"), "file=" + n.name);
      int const status = mp4_process(&request.context);
      if(n.hls != hls_closed)
      {
        EXPECT_EQ(status, 200) << request.result_text();
        continue;
      }
      EXPECT_EQ(status, 403);
      EXPECT_EQ(request.context.result_,
                hls_closed ? TROV_HLS_FORBIDDEN : TROV_ISS_FORBIDDEN);
      EXPECT_EQ(request.body().size(), 0u);
    }
  }
}

// A name wrong in two ways gets the answer it always got: a
// transport-stream segment checks the playout switch before its number, a
// packed-audio segment its number first.
TEST_F(dispatch, a_name_wrong_twice_keeps_its_answer)
{
  std::string const audio = spec_of(path("movie.ism"), "soun");
  write_text(path("closed.ism"),
             "<smil><head><meta name=\"hls_playout\" content=\"false\"/>"
             "</head><body><switch><audio src=\"movie.mp4\"/></switch>"
             "</body></smil>");
  struct row_t
  {
    std::string name;
    int status;
  };
  row_t const rows[] = {
    {"closed-" + audio + "-x.ts", 403},
    {"closed-" + audio + ".ts", 403},
    {"closed-" + audio + "-x.aac", 400},
    {"closed-" + audio + ".aac", 400},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    request_context_t request;
    request.set_request(path("closed.ism"), "file=" + row.name);
    EXPECT_EQ(mp4_process(&request.context), row.status)
      << request.result_text();
  }
}

// A fragment that cannot be had is answered in the terms of the row's
// output, without a body, the reason kept for the log.
TEST_F(dispatch, fragment_errors_take_the_codes_of_the_row)
{
  std::string const manifest = path("movie.ism");
  std::string const audio = spec_of(manifest, "soun");
  std::string const video = spec_of(manifest, "vide");
  std::string const video_bitrate = video.substr(video.find('=') + 1);
  struct row_t
  {
    std::string name;
    int status;
    trov_result result;
  };
  row_t const rows[] = {
    {"movie-" + audio + "-" + video + "-99.ts", 404, TROV_HLS_FRAGMENT_NOT_FOUND},
    // Loaded as I-frame and DASH segments; still answered as HLS.
    {"keyframes/movie-" + video + "-99.ts", 404, TROV_HLS_FRAGMENT_NOT_FOUND},
    {"dash/movie-" + video + "-99.ts", 404, TROV_HLS_FRAGMENT_NOT_FOUND},
    {"movie-" + audio + "-99.aac", 404, TROV_HLS_FRAGMENT_NOT_FOUND},
    {"movie-" + audio + "-99.ec3", 404, TROV_HLS_FRAGMENT_NOT_FOUND},
    {"QualityLevels(" + video_bitrate + ")/Fragments(video=900000000)", 404,
     TROV_ISS_FRAGMENT_NOT_FOUND},
    {"QualityLevels(" + video_bitrate + ")/KeyFrames(video=900000000)", 404,
     TROV_ISS_FRAGMENT_NOT_FOUND},
    // Not a missing fragment: passed through as it is.
    {"movie-" + audio + "-0.aac", 400, TROV_INVALID_MEDIA_SEQUENCE},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    request_context_t request;
    request.set_request(manifest, "file=" + row.name);
    EXPECT_EQ(mp4_process(&request.context), row.status);
    EXPECT_EQ(request.context.result_, row.result) << request.result_text();
    EXPECT_FALSE(request.result_text().empty());
    EXPECT_EQ(request.body().size(), 0u);
  }
}

// Each front refuses a name that is wrong in more than one way as it always
// did: the order of its steps (the name read, the tracks selected, the
// switch checked, the number read) decides which refusal it gets. Every
// switch of the presentation is closed.
TEST_F(dispatch, each_front_refuses_in_the_order_of_its_steps)
{
  std::string const audio = spec_of(path("movie.ism"), "soun");
  std::string const video = spec_of(path("movie.ism"), "vide");
  std::string const video_bitrate = video.substr(video.find('=') + 1);
  write_text(path("shut.ism"),
             "<smil><head>"
             "<meta name=\"hls_playout\" content=\"false\"/>"
             "<meta name=\"mpd_playout\" content=\"false\"/>"
             "<meta name=\"hds_playout\" content=\"false\"/>"
             "<meta name=\"iss_playout\" content=\"false\"/>"
             "</head><body><switch>"
             "<video src=\"movie.mp4\"/><audio src=\"movie.mp4\"/>"
             "</switch></body></smil>");
  struct row_t
  {
    std::string name;
    int status;
    std::string text;
  };
  std::string const a = "shut-" + audio;
  row_t const rows[] = {
    // Transport stream: the tracks, the switch, then the number.
    {a + "-x.ts", 403, "TROV_HLS_FORBIDDEN"},
    {a + ".ts", 403, "TROV_HLS_FORBIDDEN"},
    {"shut-nosuch=1-x.ts", 400, "Invalid track_spec"},
    {"shut-.ts", 400, "Invalid request"},
    // Packed audio: the number before the tracks and the switch.
    {a + "-x.aac", 400, "Invalid character conversion (x)"},
    {a + ".aac", 400, "Missing fragment specifier"},
    {"shut-nosuch=1-x.aac", 400, "Invalid character conversion (x)"},
    {a + "-1.aac", 403, "TROV_HLS_FORBIDDEN"},
    // WebVTT and SMPTE-TT: the number after the switch of the directories.
    {a + "-x.vtt", 403, "TROV_HLS_FORBIDDEN"},
    {"dash/" + a + "-x.vtt", 403, "TROV_MPD_FORBIDDEN"},
    {"shut-nosuch=1-x.vtt", 400, "Invalid track_spec"},
    {a + "-x.smptett", 403, "TROV_HLS_FORBIDDEN"},
    {"dash/" + a + ".smptett", 403, "TROV_MPD_FORBIDDEN"},
    {"shut-nosuch=1-x.smptett", 400, "Invalid track_spec"},
    // TTML: a number is refused with the name, before the switch.
    {a + "-1.ttml", 400, "TTML fragments not supported as plain-text sidecar"},
    {"shut-nosuch=1-1.ttml", 400, "TTML fragments not supported as plain-text sidecar"},
    {a + ".ttml", 403, "TROV_HLS_FORBIDDEN"},
    {"dash/" + a + ".ttml", 403, "TROV_MPD_FORBIDDEN"},
    // Thumbnails: no switch; the time is read once the track is known.
    {a + ".jpg", 400, "Expected time specifier"},
    {a + "-5.jpg", 415, "Thumbnails are made of video (track audio: audio)"},
    {"shut-nosuch=1-x.jpg", 400, "Invalid track_spec"},
    {"shut-.jpg", 400, "Expected track selection"},
    // DASH and CMAF segments: the whole name, then the switch.
    {a + "-x.dash", 400, "Invalid character conversion (x)"},
    {a + ".dash", 403, "TROV_MPD_FORBIDDEN"},
    {"hls/" + a + ".m4s", 403, "TROV_HLS_FORBIDDEN"},
    {"shut-nosuch=1.m4s", 400, "Invalid track_spec"},
    // HDS: a bootstrap checks its switch before it reads its name.
    {"shut-nosuch=1.bootstrap", 403, "TROV_HDS_FORBIDDEN"},
    {"shut.f4m", 403, "TROV_HDS_FORBIDDEN"},
    {"shut-nosuch=1.f4m", 400, "Invalid track_spec"},
    {"shut.drmmeta", 403, "TROV_HDS_FORBIDDEN"},
    // Smooth: a fragment's name before its switch.
    {"Manifest", 403, "TROV_ISS_FORBIDDEN"},
    {"shut.ismc", 403, "TROV_ISS_FORBIDDEN"},
    {"QualityLevels(1x)/Fragments(video=0)", 400, "Invalid character conversion (1x)"},
    {"QualityLevels(" + video_bitrate + ")/Fragments(video=0)", 403,
     "Smooth Streaming playout is forbidden"},
    // Playlists and the MPD.
    {"shut.m3u8", 403, "TROV_HLS_FORBIDDEN"},
    {"shut-nosuch=1.m3u8", 400, "Invalid track_spec"},
    {"shut.mpd", 403, "TROV_MPD_FORBIDDEN"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    request_context_t request;
    request.set_request(path("shut.ism"), "file=" + row.name);
    EXPECT_EQ(mp4_process(&request.context), row.status) << request.result_text();
    EXPECT_EQ(request.result_text(), row.text);
    EXPECT_EQ(request.body().size(), 0u);
  }
}
