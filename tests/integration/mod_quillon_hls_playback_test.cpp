// HLS from the module over the real core, played by a real player: hls.js
// in headless Chromium plays the master playlist of a stored presentation
// (two H.264 renditions of different sizes with the same keyframes, and
// AAC, made by ffmpeg, 20 s, behind a server manifest) with MPEG-TS
// segments to 10 s, and again with a switch to the other rendition forced
// after 3 s. Playback counts only when the decoded frames rise.

#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using trov_test::expected_playback_t;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::play_in_browser;
using trov_test::play_options_t;
using trov_test::play_result_t;
using trov_test::played_as;
using trov_test::player_kind_t;
using trov_test::run_capturing;

class mod_quillon_hls_playback : public trov_test::module_suite_t<mod_quillon_hls_playback>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_rendition_server("quillon-hls-playback", 20, 800, 250))
      return;
    httpd_->write_document(
      "vod/presentation.ism",
      "<smil><head/><body><switch>"
      "<video src=\"video_640.mp4\"/><video src=\"video_320.mp4\"/>"
      "<audio src=\"audio.mp4\"/>"
      "</switch></body></smil>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::player_unavailable_reason()};
  }

  // The master playlist must be there, naming transport-stream segments
  // through its media playlists, before a player is worth starting.
  static void require_playlists(std::string const& path)
  {
    http_answer_t const master = http_request(httpd_->url(path));
    ASSERT_EQ(master.status, 200) << path << "\n" << httpd_->error_log();
    ASSERT_NE(master.body.find("#EXT-X-STREAM-INF"), std::string::npos) << master.body;
  }
};

std::string const master_path = "/vod/presentation.ism/presentation.m3u8";

TEST_F(mod_quillon_hls_playback, hlsjs_plays_transport_stream_segments)
{
  ASSERT_NO_FATAL_FAILURE(require_playlists(master_path));
  play_options_t options;
  options.target_seconds = 10;
  play_result_t const r =
    play_in_browser(*httpd_, httpd_->url(master_path), player_kind_t::hls, options);
  EXPECT_TRUE(played_as(r, expected_playback_t()
                            .media_time_at_least(10)
                            .frames_at_least(200)
                            .no_failed_requests()
                            .no_off_origin_requests()
                            .not_live()))
    << httpd_->error_log();
  EXPECT_EQ(r.levels.size(), 2u) << r;
}

TEST_F(mod_quillon_hls_playback, hlsjs_switches_rendition_mid_stream)
{
  ASSERT_NO_FATAL_FAILURE(require_playlists(master_path));
  play_options_t options;
  options.target_seconds = 10;
  // Down from the larger rendition: the player's own choice on a local
  // connection goes up, which would make a forced switch up a no-op.
  options.start_level = 1;
  options.switch_level = 0;
  options.switch_at_seconds = 3;
  play_result_t const r =
    play_in_browser(*httpd_, httpd_->url(master_path), player_kind_t::hls, options);
  ASSERT_TRUE(played_as(r, expected_playback_t().switched().no_failed_requests()))
    << httpd_->error_log();
  // Both picture sizes were decoded.
  for(char const* size : {"640x360", "320x180"})
    EXPECT_NE(std::find(r.video_sizes.begin(), r.video_sizes.end(), size), r.video_sizes.end())
      << size << "\n" << r;
}

} // namespace
