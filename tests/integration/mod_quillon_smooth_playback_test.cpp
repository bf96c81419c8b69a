// Smooth Streaming from the module over the real core, played by a real
// player: dash.js (with its Smooth Streaming support) in headless Chromium
// plays the client manifest and fragments the module makes of a stored MP4
// that ffmpeg made (H.264 with a keyframe every 2 s and B-frames, AAC,
// 20 s), on demand to 10 s, and the same file served as a live stream
// ("vod2live": a stored live server manifest, written by the server-manifest
// writer with the file's full track descriptions, whose presentation is the
// file repeated on the wall clock), for 10 s of playback from the live
// point. Playback counts only when the decoded frames rise.

#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"
#include "stored_live_manifest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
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

class mod_quillon_smooth_playback : public trov_test::module_suite_t<mod_quillon_smooth_playback>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-smooth-playback");
    std::string const movie = media_->path() + "/movie.mp4";
    std::string output;
    if(!note_media(run_capturing(
      "ffmpeg -nostdin -hide_banner -loglevel error -y"
      " -f lavfi -i testsrc2=size=640x360:rate=25"
      " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20"
      " -c:v libx264 -preset veryfast -g 50 -keyint_min 50 -sc_threshold 0"
      " -pix_fmt yuv420p -b:v 800k -c:a aac -b:a 64k " + movie,
      output), output))
      return;
    if(!trov_test::httpd_available())
      return;
    httpd_ = new httpd_fixture_t;
    // A live server manifest whose only source is the stored file: the
    // presentation loops on the wall clock.
    made_ = trov_test::serve_vod2live(*httpd_, movie, media_->path(), error_);
    if(!made_)
      return;
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::player_unavailable_reason()};
  }

  // The client manifest must be there before a player is worth starting.
  static void require_manifest(std::string const& path, http_answer_t& answer)
  {
    answer = http_request(httpd_->url(path));
    ASSERT_EQ(answer.status, 200) << path << "\n" << httpd_->error_log();
    ASSERT_NE(answer.body.find("<SmoothStreamingMedia"), std::string::npos)
      << answer.body;
  }
};

TEST_F(mod_quillon_smooth_playback, dashjs_plays_a_stored_mp4_on_demand)
{
  std::string const path = "/vod/movie.mp4/Manifest";
  http_answer_t manifest;
  ASSERT_NO_FATAL_FAILURE(require_manifest(path, manifest));
  EXPECT_EQ(manifest.body.find("IsLive"), std::string::npos) << manifest.body;

  play_options_t options;
  options.timeout_seconds = 150; // Chromium shares the machine with builds
  play_result_t const r = play_in_browser(*httpd_, httpd_->url(path),
                                          player_kind_t::dash, options);
  EXPECT_TRUE(played_as(r, expected_playback_t()
                            .media_time_at_least(10)
                            .frames_at_least(200)
                            .no_off_origin_requests()
                            .not_live()))
    << httpd_->error_log();
  EXPECT_EQ(r.video_sizes, std::vector<std::string>{ "640x360" }) << r;
}

TEST_F(mod_quillon_smooth_playback, dashjs_plays_a_stored_mp4_served_as_live)
{
  std::string const path = "/vod/loop.isml/Manifest";
  http_answer_t manifest;
  ASSERT_NO_FATAL_FAILURE(require_manifest(path, manifest));
  EXPECT_NE(manifest.body.find("IsLive=\"TRUE\""), std::string::npos) << manifest.body;

  play_options_t options;
  options.live = true;
  options.timeout_seconds = 150;
  play_result_t const r = play_in_browser(*httpd_, httpd_->url(path),
                                          player_kind_t::dash, options);
  EXPECT_TRUE(played_as(r, expected_playback_t()
                            .live()
                            .played_at_least(10)
                            .no_off_origin_requests()))
    << httpd_->error_log();
}

} // namespace
