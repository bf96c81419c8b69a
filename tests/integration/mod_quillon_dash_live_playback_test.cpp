// MPEG-DASH from the module over the real core, played by a real player:
// dash.js in headless Chromium. A stored MP4 that ffmpeg made (H.264 with a
// keyframe every 2 s and B-frames, AAC) served as a live stream
// ("vod2live": a stored live server manifest whose presentation is the file
// repeated on the wall clock) is a dynamic MPD whose live edge moves on
// between two fetches, and dash.js plays 30 s of it from the live point,
// through the end of the file into its repeat; with a number template the
// newest segment a player's MPD parser reckons from the wall clock is
// there, and a newer one later. A stored presentation that
// an SCTE-35 splice point cuts in two is, with `mpd_multi_period`, an MPD
// of two Periods, and dash.js plays on across the Period boundary.

#include "metadata_track_media.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"
#include "stored_live_manifest.h"

#include "metadata/scte35_samples.h"
#include "mp4/mp4_test_media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::expected_playback_t;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::play_in_browser;
using trov_test::play_options_t;
using trov_test::play_result_t;
using trov_test::played_as;
using trov_test::player_kind_t;
using trov_test::ptree;
using trov_test::run_capturing;

constexpr int movie_seconds = 20;
constexpr int spliced_seconds = 12;
// The splice point that ends the first Period: a keyframe of the video.
constexpr int splice_second = 6;

// The value of an attribute of the MPD element; empty when it has none.
std::string mpd_attribute(std::string const& document, std::string const& name)
{
  std::smatch match;
  std::regex const pattern("<MPD[^>]*\\s" + name + "=\"([^\"]*)\"");
  return std::regex_search(document, match, pattern) ? std::string(match[1]) : std::string();
}

// The end of the first SegmentTimeline of an MPD: where its last segment
// ends, in its timescale; 0 without one.
uint64_t timeline_end(std::string const& document)
{
  std::size_t const first = document.find("<SegmentTimeline");
  std::size_t const last = document.find("</SegmentTimeline>", first);
  if(first == std::string::npos || last == std::string::npos)
    return 0;
  std::string const timeline = document.substr(first, last - first);
  std::regex const entry("<S\\s([^>]*)/>");
  uint64_t end = 0;
  for(std::sregex_iterator s(timeline.begin(), timeline.end(), entry), none; s != none; ++s)
  {
    std::string const attributes = (*s)[1];
    auto value = [&](char const* name, uint64_t otherwise) {
      std::smatch m;
      return std::regex_search(attributes, m, std::regex(std::string("\\b") + name + "=\"([0-9]+)\""))
               ? std::stoull(m[1]) : otherwise;
    };
    uint64_t const start = value("t", end);
    end = start + (value("r", 0) + 1) * value("d", 0);
  }
  return end;
}

std::size_t count_of(std::string const& text, std::string const& what)
{
  std::size_t n = 0;
  for(std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

class mod_quillon_dash_live_playback
  : public trov_test::module_suite_t<mod_quillon_dash_live_playback>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-dash-live-playback", spliced_seconds, 600, 250))
      return;
    std::string const movie = media_->path() + "/movie.mp4";
    std::string output;
    if(!note_media(run_capturing(
      "ffmpeg -nostdin -hide_banner -loglevel error -y"
      " -f lavfi -i testsrc2=size=640x360:rate=25"
      " -f lavfi -i sine=frequency=440:sample_rate=48000 -t " + std::to_string(movie_seconds) +
        " -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50 -sc_threshold 0"
        " -pix_fmt yuv420p -b:v 600k -c:a aac -b:a 64k " + movie,
      output), output))
      return;
    made_ = trov_test::serve_vod2live(*httpd_, movie, media_->path(), error_);
    if(!made_)
      return;
    // The same with a number template of 2 s segments.
    std::string isml = trov_test::stored_live_manifest(movie, media_->path() + "/loop.isml");
    isml.insert(isml.find("<head>") + 6,
                "<meta name=\"mpd_segment_template\" content=\"number\"/>"
                "<meta name=\"mpd_minimum_fragment_length\" content=\"2\"/>");
    httpd_->write_document("vod/numbered.isml", isml);

    // A splice point at 6 s (in 10 MHz ticks) cuts the presentation into
    // two stretches.
    httpd_->write_document(
      "vod/signals.mp4",
      trov_test::metadata_mp4(
        {trov_test::signal_xml(uint64_t(splice_second) * 10000000,
                               trov_test::scte35::splice_insert_out)},
        "urn:cablelabs:md:xsd:signaling:3.0"));
    std::string const head = "<meta name=\"timed_metadata\" content=\"true\"/>"
                             "<meta name=\"splice_media\" content=\"true\"/>"
                             "<meta name=\"mpd_multi_period\" content=\"true\"/>";
    httpd_->write_document("vod/periods.ism",
                           "<smil><head>" + head + "</head><body><switch>"
                           "<video src=\"video_320.mp4\"/><audio src=\"audio.mp4\"/>"
                           "<meta src=\"signals.mp4\"/></switch></body></smil>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::player_unavailable_reason(),
            trov_test::mpd_parser_unavailable_reason()};
  }

  static std::string mpd(std::string const& path)
  {
    http_answer_t const answer = http_request(httpd_->url(path));
    EXPECT_EQ(answer.status, 200) << path << "\n" << httpd_->error_log();
    EXPECT_EQ(answer.header("content-type"), "application/dash+xml");
    return answer.body;
  }

  // The path of the newest video segment that mpd-parser reckons from the
  // MPD at `path` now; empty when it reckons none.
  static std::string newest_segment(std::string const& path)
  {
    std::string const file = media_->write_file("live.mpd", mpd(path));
    ptree const parsed = trov_test::parse_json(trov_test::run_command(
      "node '" + std::string(QUILLON_TEST_TOOLS_DIR) + "/mpd_parse.mjs' '" + file + "'"));
    std::string newest;
    for(auto const& playlist : parsed.get_child("playlists"))
      for(auto const& segment : playlist.second.get_child("segments"))
        if(playlist.second.get<std::string>("name").rfind("video", 0) == 0)
          newest = segment.second.get<std::string>("resolvedUri");
    std::string const base = "http://origin.test/media/";
    if(newest.rfind(base, 0) != 0)
      return "";
    return path.substr(0, path.rfind('/') + 1) + newest.substr(base.size());
  }

  // Until `moved` holds, looked at every half second for at most 20 s: the
  // live edge moves on with the wall clock a segment (2 s) at a time, so a
  // fixed wait would have to be long enough for the slowest machine.
  static void until_moved(std::function<bool()> const& moved)
  {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while(!moved() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  // The number of a segment path "...-<number>.m4s".
  static uint64_t number_in(std::string const& segment)
  {
    std::size_t const dash = segment.rfind('-');
    return std::stoull(segment.substr(dash + 1, segment.rfind('.') - dash - 1));
  }

  static play_result_t play(std::string const& path, play_options_t options)
  {
    options.timeout_seconds = 150; // Chromium shares the machine with builds
    return play_in_browser(*httpd_, httpd_->url(path), player_kind_t::dash, options);
  }
};

TEST_F(mod_quillon_dash_live_playback, dashjs_plays_a_stored_mp4_served_as_live)
{
  std::string const path = "/vod/loop.isml/loop.mpd";
  std::string const before = mpd(path);
  ASSERT_EQ(mpd_attribute(before, "type"), "dynamic") << before;
  EXPECT_NE(mpd_attribute(before, "availabilityStartTime"), "") << before;
  // The live edge moves on with the wall clock: a later MPD lists segments
  // further on.
  std::string after;
  until_moved([&] {
    after = mpd(path);
    return timeline_end(after) > timeline_end(before);
  });
  EXPECT_GT(timeline_end(after), timeline_end(before)) << before << "\n" << after;
  ASSERT_GT(timeline_end(before), 0u) << before;

  play_options_t options;
  options.live = true;
  options.target_seconds = 30;
  play_result_t const r = play(path, options);
  EXPECT_TRUE(played_as(r, expected_playback_t()
                            .live()
                            .played_at_least(25)
                            .no_off_origin_requests()))
    << httpd_->error_log();
}

// A number template names the live segments by the wall clock: the newest
// segment a player's MPD parser reckons from availabilityStartTime is
// there, and a few seconds later a newer one is.
TEST_F(mod_quillon_dash_live_playback, number_template_follows_the_wall_clock)
{
  std::string const path = "/vod/numbered.isml/numbered.mpd";
  std::string const document = mpd(path);
  ASSERT_EQ(mpd_attribute(document, "type"), "dynamic") << document;
  EXPECT_NE(mpd_attribute(document, "availabilityStartTime"), "") << document;
  ASSERT_NE(document.find("$Number$"), std::string::npos) << document;
  EXPECT_EQ(document.find("<SegmentTimeline"), std::string::npos) << document;

  std::string const before = newest_segment(path);
  ASSERT_FALSE(before.empty()) << document;
  EXPECT_EQ(http_request(httpd_->url(before)).status, 200) << before << "\n"
                                                             << httpd_->error_log();
  std::string after;
  until_moved([&] {
    after = newest_segment(path);
    return !after.empty() && number_in(after) > number_in(before);
  });
  ASSERT_FALSE(after.empty()) << mpd(path);
  EXPECT_GT(number_in(after), number_in(before)) << before << " " << after;
  EXPECT_EQ(http_request(httpd_->url(after)).status, 200) << after;
}

TEST_F(mod_quillon_dash_live_playback, dashjs_plays_across_two_periods)
{
  std::string const path = "/vod/periods.ism/periods.mpd";
  std::string const document = mpd(path);
  ASSERT_EQ(count_of(document, "<Period"), 2u) << document << "\n" << httpd_->error_log();
  EXPECT_EQ(mpd_attribute(document, "type"), "static") << document;

  play_options_t options;
  options.target_seconds = spliced_seconds - 2; // well past the boundary
  play_result_t const r = play(path, options);
  EXPECT_TRUE(played_as(r, expected_playback_t()
                            .media_time_at_least(spliced_seconds - 2)
                            .frames_at_least((spliced_seconds - 2) * 25 - 25)
                            .no_failed_requests()))
    << httpd_->error_log();
}

} // namespace
