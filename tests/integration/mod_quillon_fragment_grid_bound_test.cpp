// What one request's minimum fragment length may make an answer cost,
// through the real module: a live grid lists one entry per slot whether or
// not a fragment fills it, so a fine length over a long archive once grew
// one httpd child until the kernel killed it. Over a publishing point that
// the test fills as its encoder with ffmpeg's fragments, and over a stored
// MP4 and a server manifest beside it:
// - a length below 1/10 s is refused with 400 naming the option, on every
//   output of the point (HLS media playlist, Smooth, DASH, HDS) and of the
//   stored presentation, from the query and from the server manifest;
// - sensible lengths keep answering 200.

#include "ingest_test_util.h"
#include "live_push_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

constexpr int pushed_seconds = 8;

class mod_quillon_fragment_grid_bound
  : public trov_test::module_suite_t<mod_quillon_fragment_grid_bound>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-grid-bound");
    std::string const source = media_->path() + "/source.mp4";
    std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
                               source + "' -c copy";
    std::string const fragmented = " -movflags frag_keyframe+empty_moov+default_base_moof '";
    std::string output;
    if(!note_media(trov_test::make_pushed_media(source, pushed_seconds, output) &&
                     run_capturing(ffmpeg + fragmented + source + ".frag.mp4'", output),
                   output))
      return;
    if(!make_live_server())
      return;
    httpd_->write_document("vod/movie.mp4", trov_test::read_text_file(source));
    httpd_->write_document("vod/fine.ism",
                           "<smil><head><meta name=\"hls_minimum_fragment_length\""
                           " content=\"1/1000\"/></head><body><switch>"
                           "<video src=\"movie.mp4\"/></switch></body></smil>");
    // A subtitle file whose last cue comes 30 hours in: a subtitle track is
    // cut on a grid, one fragment per slot, cue or not.
    httpd_->write_document("vod/late.srt", "1\n00:00:01,000 --> 00:00:02,000\nfirst\n\n"
                                           "2\n30:00:00,000 --> 30:00:01,000\nlate\n\n");
    httpd_->write_document("vod/late.ism",
                           "<smil><head><meta name=\"hls_client_manifest_version\""
                           " content=\"4\"/></head><body><switch>"
                           "<video src=\"movie.mp4\"/><textstream src=\"late.srt\"/>"
                           "</switch></body></smil>");
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
    if(!started_)
      return;
    push("point", "?hds_playout=true",
         trov_test::cut_fragments(source + ".frag.mp4"));
  }

  std::vector<std::string> missing_peers() const override { return {}; }

  // Every fragment, one request each; the first carries the options.
  static void push(std::string const& point, std::string const& query,
                   trov_test::live_fragments_t const& media)
  {
    for(std::size_t i = 0; i != media.fragments.size(); ++i)
    {
      std::string const file =
        media_->write_file("body-" + point, media.init + media.fragments[i]);
      http_answer_t const answer = http_request(
        httpd_->url("/live/" + point + ".isml/Streams(" + point + "-cam)" +
                    (i == 0 ? query : "")),
        "--data-binary @" + file);
      EXPECT_EQ(answer.status, 200) << answer.body;
    }
  }

  // The first media playlist the master playlist at `path` lists, as a
  // path beside it.
  static std::string first_media_playlist(std::string const& path)
  {
    http_answer_t const answer = http_request(httpd_->url(path));
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::istringstream lines(answer.body);
    std::string line;
    while(std::getline(lines, line))
      if(!line.empty() && line[0] != '#')
        return path.substr(0, path.rfind('/') + 1) + line;
    ADD_FAILURE() << "no media playlist in " << answer.body;
    return path;
  }

  // `path` with `query` added to its own.
  static std::string with_query(std::string const& path, std::string const& query)
  {
    return path + (path.find('?') == std::string::npos ? "?" : "&") + query;
  }

  // The URI of the subtitle rendition that the master playlist at `path`
  // lists, as a path beside it.
  static std::string subtitle_playlist(std::string const& path)
  {
    http_answer_t const answer = http_request(httpd_->url(path));
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::istringstream lines(answer.body);
    std::string line;
    while(std::getline(lines, line))
    {
      if(line.find("TYPE=SUBTITLES") == std::string::npos)
        continue;
      std::size_t const uri = line.find("URI=\"");
      if(uri == std::string::npos)
        break;
      std::size_t const end = line.find('"', uri + 5);
      return path.substr(0, path.rfind('/') + 1) + line.substr(uri + 5, end - uri - 5);
    }
    ADD_FAILURE() << "no subtitle rendition in " << answer.body;
    return path;
  }

  // Expects 400 whose text names every one of `words`.
  static void expect_refused(std::string const& path,
                             std::vector<std::string> const& words)
  {
    http_answer_t const answer = http_request(httpd_->url(path));
    EXPECT_EQ(answer.status, 400) << path << "\n" << answer.body.substr(0, 400);
    EXPECT_LT(answer.body.size(), 4096u) << path;
    for(std::string const& word : words)
      EXPECT_NE(answer.body.find(word), std::string::npos)
        << path << " does not name " << word << ": " << answer.body;
  }

  static http_answer_t expect_served(std::string const& path)
  {
    http_answer_t const answer = http_request(httpd_->url(path));
    EXPECT_EQ(answer.status, 200) << path << "\n" << answer.body.substr(0, 400);
    return answer;
  }
};

struct output_case_t
{
  char const* output;
  char const* option;
};

// The outputs of the point, the option each reads its grid from, and the
// path of the answer that lists the grid (HLS: a media playlist).
output_case_t const point_outputs[] = {
  { "hls", "hls_minimum_fragment_length" },
  { "iss", "iss_minimum_fragment_length" },
  { "mpd", "mpd_minimum_fragment_length" },
  { "hds", "hds_minimum_fragment_length" },
};

std::string point_path(std::string const& output)
{
  if(output == "iss")
    return "/live/point.isml/Manifest";
  if(output == "mpd")
    return "/live/point.isml/point.mpd";
  if(output == "hds")
    return "/live/point.isml/point.f4m";
  return "";
}

TEST_F(mod_quillon_fragment_grid_bound, tiny_length_is_refused_on_every_live_output)
{
  for(output_case_t const& c : point_outputs)
  {
    SCOPED_TRACE(c.output);
    std::string const path = std::string(c.output) == "hls"
                               ? first_media_playlist("/live/point.isml/point.m3u8")
                               : point_path(c.output);
    for(char const* length : { "1/1000", "1/11", "99/1000" })
      expect_refused(with_query(path, std::string(c.option) + "=" + length),
                     { c.option, "shorter than 1/10" });
    expect_served(with_query(path, std::string(c.option) + "=1/10"));
    expect_served(with_query(path, std::string(c.option) + "=2"));
  }
}

TEST_F(mod_quillon_fragment_grid_bound, stored_presentation_refuses_tiny_length)
{
  std::string const playlist = first_media_playlist("/vod/movie.mp4/movie.m3u8");
  expect_refused(with_query(playlist, "hls_minimum_fragment_length=1/1000"),
                 { "hls_minimum_fragment_length", "shorter than 1/10" });
  expect_refused("/vod/movie.mp4/movie.mpd?mpd_minimum_fragment_length=1/100",
                 { "mpd_minimum_fragment_length", "shorter than 1/10" });
  expect_refused("/vod/movie.mp4/Manifest?iss_minimum_fragment_length=1/20",
                 { "iss_minimum_fragment_length", "shorter than 1/10" });
  // The server manifest's own option is read as the query's.
  expect_refused("/vod/fine.ism/fine.m3u8", { "hls_minimum_fragment_length" });

  http_answer_t const served =
    expect_served(with_query(playlist, "hls_minimum_fragment_length=1/10"));
  EXPECT_NE(served.body.find("#EXTINF"), std::string::npos) << served.body;
  expect_served(with_query(playlist, "hls_minimum_fragment_length=4"));
  expect_served("/vod/movie.mp4/movie.mpd?mpd_minimum_fragment_length=2");
}

// The subtitle grid of a stored presentation has the bound of a live one:
// one-second slots over 30 hours of an SRT file are 108,000 entries,
// refused with 400 naming the option, on DASH and on the HLS subtitle
// playlist; the default two-second grid (54,000) is served.
TEST_F(mod_quillon_fragment_grid_bound, stored_subtitle_grid_has_the_live_bound)
{
  expect_refused("/vod/late.ism/late.mpd?mpd_minimum_fragment_length=1",
                 { "mpd_minimum_fragment_length", "100000" });
  std::string const playlist = subtitle_playlist("/vod/late.ism/late.m3u8");
  expect_refused(with_query(playlist, "hls_minimum_fragment_length=1"),
                 { "hls_minimum_fragment_length", "100000" });
  expect_served("/vod/late.ism/late.mpd");
  http_answer_t const served = expect_served(playlist);
  EXPECT_NE(served.body.find("#EXTINF"), std::string::npos) << served.body.substr(0, 400);
}

} // namespace
