// Subtitles played by a real player: hls.js in headless Chromium plays the
// HLS master playlist of a stored presentation (H.264 and AAC made by
// ffmpeg) whose subtitle rendition is WebVTT, from an SRT file input and
// from an stpp (TTML) track; the video element's subtitle track receives
// the SRT's cues with their texts (a literal '&' and '<' among them) and
// times while frames are decoded. A subtitle track that ends before the
// video, WebVTT (wvtt) or TTML (stpp) in segments, plays to the end in
// dash.js and shaka-player over DASH number and time templates, and in
// hls.js and shaka-player over HLS with fMP4 segments from an SRT file, an
// stpp track and a wvtt track in MP4.

#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"
#include "hls/hls_segment_test_util.h"
#include "timed_text/smptett_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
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

std::string manifest(std::string const& text_source, std::string const& head = std::string())
{
  return "<smil><head>"
         "<meta name=\"hls_client_manifest_version\" content=\"4\"/>" + head +
         "</head><body><switch>"
         "<video src=\"video_640.mp4\"/><audio src=\"audio.mp4\"/>"
         "<textstream src=\"" + text_source + "\" systemLanguage=\"eng\"/>"
         "</switch></body></smil>";
}

double seconds_of(std::string const& clock)
{
  return std::stoi(clock.substr(0, 2)) * 3600 + std::stoi(clock.substr(3, 2)) * 60 +
         std::stod(clock.substr(6));
}

// Every SRT cue is among the player's cues of the track labelled `label`
// (any track when empty): pieces of it (a cue cut at segment edges) with
// its text, from its begin to its end, all moved by one offset: where the
// player puts the presentation's start (the video's first composition
// time, a frame or two of B-frame delay) on its time line.
void expect_srt_cues(play_result_t const& r, std::string const& label = std::string())
{
  auto const list = r.tree.get_child_optional("textCues");
  ASSERT_TRUE(list) << r;
  double offset = 0;
  bool first_cue = true;
  for(trov_test::srt_cue_t const& cue : trov_test::srt_cues())
  {
    double first = 1e9;
    double last = -1;
    for(auto const& item : *list)
    {
      if(item.second.get<std::string>("text", "") != cue.text ||
         (!label.empty() && item.second.get<std::string>("track", "") != label))
        continue;
      first = std::min(first, item.second.get<double>("start", 1e9));
      last = std::max(last, item.second.get<double>("end", -1));
    }
    if(first_cue)
    {
      offset = first - seconds_of(cue.begin);
      EXPECT_LE(std::fabs(offset), 0.1) << r.report;
      first_cue = false;
    }
    EXPECT_NEAR(first, seconds_of(cue.begin) + offset, 0.01) << cue.text << "\n" << r.report;
    EXPECT_NEAR(last, seconds_of(cue.end) + offset, 0.01) << cue.text;
  }
}

class mod_quillon_subtitle_playback
  : public trov_test::module_suite_t<mod_quillon_subtitle_playback>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-subtitle-playback", 12, 600, 200))
      return;
    std::string const dir = media_->path();
    media_->write_file("subs.srt", trov_test::subtitles_srt());
    std::string output;
    if(!trov_test::run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + dir +
                                   "/subs.srt -c:s ttml -f mp4 " + dir + "/stpp.mp4",
                                 output))
    {
      made_ = false;
      error_ = "ffmpeg could not make the stpp track: " + output;
      return;
    }
    httpd_->write_document("vod/subs.srt", trov_test::subtitles_srt());
    httpd_->write_document("vod/stpp.mp4", trov_test::read_text_file(dir + "/stpp.mp4"));
    httpd_->write_document("vod/srt.ism", manifest("subs.srt"));
    httpd_->write_document("vod/stpp.ism", manifest("stpp.mp4"));
    // The cues end at 7.5 s, the video at 12 s: a subtitle track shorter
    // than the presentation, in DASH number templates and in HLS with fMP4
    // segments.
    std::string const number = "<meta name=\"mpd_segment_template\" content=\"number\"/>"
                               "<meta name=\"mpd_minimum_fragment_length\" content=\"2\"/>";
    httpd_->write_document("vod/number_srt.ism", manifest("subs.srt", number));
    httpd_->write_document("vod/number_stpp.ism", manifest("stpp.mp4", number));
    std::string const time = "<meta name=\"mpd_segment_template\" content=\"time\"/>"
                             "<meta name=\"mpd_minimum_fragment_length\" content=\"2\"/>";
    httpd_->write_document("vod/time_srt.ism", manifest("subs.srt", time));
    httpd_->write_document("vod/time_stpp.ism", manifest("stpp.mp4", time));
    std::string const fmp4 = "<meta name=\"hls_trov\" content=\"true\"/>";
    httpd_->write_document("vod/fmp4_srt.ism", manifest("subs.srt", fmp4));
    httpd_->write_document("vod/fmp4_stpp.ism", manifest("stpp.mp4", fmp4));
    httpd_->write_document("vod/fmp4_wvtt.ism", manifest("wvtt.mp4", fmp4));
    // ffmpeg writes no WebVTT into MP4: the wvtt track is the module's own
    // progressive MP4 of the SRT file, a presentation of that one track.
    httpd_->write_document("vod/wvtt_source.ism",
                           "<smil><head><meta name=\"progressive_playout\" content=\"true\"/>"
                           "</head><body><switch><textstream src=\"subs.srt\" "
                           "systemLanguage=\"eng\"/></switch></body></smil>");
    start_server();
    if(!started_)
      return;
    // ffprobe reads the file as MP4 and finds the wvtt sample entry.
    http_answer_t const wvtt = http_request(httpd_->url("/vod/wvtt_source.ism/wvtt_source.mp4"));
    media_->write_file("wvtt.mp4", wvtt.body);
    std::string tag;
    trov_test::run_capturing("ffprobe -v error -show_entries stream=codec_tag_string -of csv=p=0 " +
                               dir + "/wvtt.mp4",
                             tag);
    if(wvtt.status != 200 || tag.compare(0, 4, "wvtt") != 0)
    {
      started_ = false;
      error_ = "no wvtt track in MP4 (" + std::to_string(wvtt.status) + "): " + tag;
      return;
    }
    httpd_->write_document("vod/wvtt.mp4", wvtt.body);
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::player_unavailable_reason()};
  }

  static void expect_played_with_cues(std::string const& master)
  {
    http_answer_t const playlist = http_request(httpd_->url(master));
    ASSERT_EQ(playlist.status, 200) << master;
    ASSERT_NE(playlist.body.find("TYPE=SUBTITLES"), std::string::npos) << playlist.body;
    play_options_t options;
    options.target_seconds = 9;
    play_result_t const r = play_in_browser(*httpd_,
                                            httpd_->url(master),
                                            player_kind_t::hls, options);
    ASSERT_TRUE(played_as(r, expected_playback_t().no_failed_requests()));
    expect_srt_cues(r);
  }
};

struct to_the_end_case_t
{
  char const* what;
  player_kind_t player;
  char const* path;
  /// dash.js, shaka-player: the MIME type of the subtitle track to show.
  char const* text_mime_type;
};

// Played to the end of the video (the video element's ended) with the
// subtitle track shown, although its cues end 4.5 s before: every segment
// the manifest makes addressable answers, the players show the cues, and
// no request fails.
TEST_F(mod_quillon_subtitle_playback, players_show_a_short_subtitle_track_to_the_end)
{
  to_the_end_case_t const cases[] = {
    { "dash.js, number template, wvtt", player_kind_t::dash, "/vod/number_srt.ism/.mpd",
      "application/mp4" },
    { "shaka, number template, wvtt", player_kind_t::shaka, "/vod/number_srt.ism/.mpd",
      "application/mp4" },
    { "shaka, number template, stpp", player_kind_t::shaka, "/vod/number_stpp.ism/.mpd",
      "application/mp4" },
    { "hls.js, fMP4 segments, SRT", player_kind_t::hls, "/vod/fmp4_srt.ism/.m3u8", "" },
    { "hls.js, fMP4 segments, stpp", player_kind_t::hls, "/vod/fmp4_stpp.ism/.m3u8", "" },
    { "shaka, fMP4 segments, SRT", player_kind_t::shaka, "/vod/fmp4_srt.ism/.m3u8", "" },
    { "shaka, fMP4 segments, stpp", player_kind_t::shaka, "/vod/fmp4_stpp.ism/.m3u8", "" },
    { "hls.js, fMP4 segments, wvtt", player_kind_t::hls, "/vod/fmp4_wvtt.ism/.m3u8", "" },
    { "shaka, fMP4 segments, wvtt", player_kind_t::shaka, "/vod/fmp4_wvtt.ism/.m3u8", "" },
    { "dash.js, number template, stpp", player_kind_t::dash, "/vod/number_stpp.ism/.mpd",
      "application/mp4" },
    { "dash.js, time template, wvtt", player_kind_t::dash, "/vod/time_srt.ism/.mpd",
      "application/mp4" },
    { "dash.js, time template, stpp", player_kind_t::dash, "/vod/time_stpp.ism/.mpd",
      "application/mp4" },
    { "shaka, time template, wvtt", player_kind_t::shaka, "/vod/time_srt.ism/.mpd",
      "application/mp4" },
    { "shaka, time template, stpp", player_kind_t::shaka, "/vod/time_stpp.ism/.mpd",
      "application/mp4" },
  };
  for(to_the_end_case_t const& c : cases)
  {
    SCOPED_TRACE(c.what);
    play_options_t options;
    options.target_seconds = 11.5;
    options.until_ended = true;
    options.timeout_seconds = 45;
    options.text_language = "en";
    options.text_mime_type = c.text_mime_type;
    play_result_t const r = play_in_browser(*httpd_, httpd_->url(c.path), c.player, options);
    ASSERT_TRUE(played_as(r, expected_playback_t().no_failed_requests()));
    expect_srt_cues(r);
  }
}

// The numbers of the Period past the last cue answer with a segment of the
// subtitle track (its Period lasts 12 s: numbers 1 to 6 of 2 s); the
// numbers past the Period stay unknown.
TEST_F(mod_quillon_subtitle_playback, numbers_past_the_last_cue_answer_within_the_period)
{
  struct number_case_t
  {
    char const* presentation;
    char const* track;
  };
  for(number_case_t const& c : { number_case_t{ "number_srt", "textstream_eng=1000" },
                                 number_case_t{ "number_stpp", "textstream_eng=1014" } })
  {
    std::string const base =
      std::string("/vod/") + c.presentation + ".ism/dash/" + c.presentation + "-" + c.track;
    for(int number = 1; number <= 6; ++number)
    {
      http_answer_t const answer = http_request(httpd_->url(base + "-" + std::to_string(number) + ".m4s"));
      EXPECT_EQ(answer.status, 200) << base << " " << number << "\n" << answer.body;
      // RFC 4337: an MP4 with neither sound nor pictures.
      EXPECT_EQ(answer.header("content-type"), "application/mp4") << number;
    }
    EXPECT_EQ(http_request(httpd_->url(base + "-7.m4s")).status, 410) << base;
  }
}

TEST_F(mod_quillon_subtitle_playback, hlsjs_shows_the_cues_of_an_srt_input)
{
  expect_played_with_cues("/vod/srt.ism/srt.m3u8");
}

TEST_F(mod_quillon_subtitle_playback, hlsjs_shows_the_cues_of_an_stpp_track)
{
  expect_played_with_cues("/vod/stpp.ism/stpp.m3u8");
}

// The side-car WebVTT of the SRT track, given to the video element as a
// <track> while hls.js plays the presentation: Chromium's own WebVTT
// parser finds the SRT's cues in it, the '&' and '<' as they were.
TEST_F(mod_quillon_subtitle_playback, a_sidecar_vtt_as_a_track_element_holds_the_srt_cues)
{
  std::string const specs = trov_test::track_specs(
    httpd_->document_root() + "/vod/srt.ism", {"text", "subt", "sbtl"});
  std::string const sidecar = "/vod/srt.ism/srt-" + specs + ".vtt";
  http_answer_t const answer = http_request(httpd_->url(sidecar));
  ASSERT_EQ(answer.status, 200) << sidecar << "\n" << answer.body;
  EXPECT_EQ(answer.header("content-type"), "text/vtt");
  play_options_t options;
  options.target_seconds = 9;
  options.track = sidecar;
  play_result_t const r = play_in_browser(*httpd_, httpd_->url("/vod/srt.ism/srt.m3u8"),
                                          player_kind_t::hls, options);
  ASSERT_TRUE(played_as(r, expected_playback_t().no_failed_requests()));
  expect_srt_cues(r, "side-car");
}

} // namespace
