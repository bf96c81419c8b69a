// The player harness (player_util.h, tools/play.mjs) against streams that
// ffmpeg made, served as plain files by httpd: a Smooth Streaming
// presentation played by dash.js, an HLS master playlist with two
// renditions played by hls.js with a forced switch between them, and broken
// streams that must come out as failures: a missing segment, a manifest cut
// short, and a stream without video, whose clock runs while no frame is
// ever decoded. Besides: the browser the runs share is replaced once it
// crashed, and the verdict every playback test uses checks each of its
// conditions.

#include "support/httpd_fixture.h"
#include "module_suite.h"
#include "player_util.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using trov_test::expected_playback_t;
using trov_test::httpd_fixture_t;
using trov_test::play_in_browser;
using trov_test::play_options_t;
using trov_test::play_result_t;
using trov_test::played_as;
using trov_test::player_kind_t;
using trov_test::run_capturing;

namespace fs = std::filesystem;

// A 20 s picture (640x360, 25 fps) with a tone, as ffmpeg's inputs.
std::string const source_inputs =
  " -f lavfi -i testsrc2=size=640x360:rate=25"
  " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20";

// x264 with a keyframe every 2 s and nowhere else, so that every fragment
// and segment starts with one; no B-frames.
std::string const video_codec =
  " -c:v libx264 -preset veryfast -bf 0 -g 50 -keyint_min 50 -sc_threshold 0"
  " -pix_fmt yuv420p";

bool contains(std::vector<std::string> const& list, std::string const& part)
{
  return std::any_of(list.begin(), list.end(), [&](std::string const& item) {
    return item.find(part) != std::string::npos;
  });
}

// The start time in a fragment file name "Fragments(video=213333)"; -1
// when the name is not of that track.
int64_t fragment_time(std::string const& name, std::string const& type)
{
  std::string const prefix = "Fragments(" + type + "=";
  if(name.rfind(prefix, 0) != 0 || name.back() != ')')
    return -1;
  return std::stoll(name.substr(prefix.size(), name.size() - prefix.size() - 1));
}

// ffmpeg's Smooth manifest leaves out the start time of the first chunk,
// which then reads as 0, while its fragment files are named after their
// real start (the video is shifted by the audio encoder's priming). The
// first chunk of every stream gets the start of its earliest fragment
// file, as the format allows, so that the manifest names the files that
// exist.
bool give_first_chunks_their_start(std::string const& dir)
{
  std::string manifest = trov_test::read_text_file(dir + "/Manifest");
  std::size_t at = 0;
  while((at = manifest.find("<StreamIndex ", at)) != std::string::npos)
  {
    std::size_t const type_at = manifest.find("Type=\"", at);
    std::size_t const chunk = manifest.find("<c ", at);
    if(type_at == std::string::npos || chunk == std::string::npos)
      return false;
    std::string const type =
      manifest.substr(type_at + 6, manifest.find('"', type_at + 6) - type_at - 6);
    int64_t first = -1;
    for(auto const& level : fs::directory_iterator(dir))
      if(level.is_directory())
        for(auto const& file : fs::directory_iterator(level.path()))
        {
          int64_t const t = fragment_time(file.path().filename().string(), type);
          if(t >= 0 && (first < 0 || t < first))
            first = t;
        }
    std::size_t const chunk_end = manifest.find('>', chunk);
    if(first < 0 || chunk_end == std::string::npos)
      return false;
    if(manifest.substr(chunk, chunk_end - chunk).find(" t=") == std::string::npos)
      manifest.insert(chunk + 3, "t=\"" + std::to_string(first) + "\" ");
    at = chunk;
  }
  std::ofstream(dir + "/Manifest", std::ios::binary | std::ios::trunc) << manifest;
  return true;
}

class player_harness : public trov_test::module_suite_t<player_harness>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-player");
    std::string const dir = media_->path();
    fs::create_directories(dir + "/ss");
    fs::create_directories(dir + "/hls");
    fs::create_directories(dir + "/audio");
    std::string output;
    bool const made =
      run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y" + source_inputs +
                      video_codec + " -b:v 800k -c:a aac -b:a 64k"
                      " -f smoothstreaming -window_size 0 -extra_window_size 0"
                      " -min_frag_duration 2000000 " + dir + "/ss",
                    output) &&
      give_first_chunks_their_start(dir + "/ss") &&
      // Two renditions of picture and sound in TS segments of 2 s, and a
      // master playlist naming both.
      run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y" + source_inputs +
                      " -map 0:v -map 1:a -map 0:v -map 1:a -filter:v:1 scale=320:180" +
                      video_codec + " -b:v:0 800k -b:v:1 300k -c:a aac -b:a 64k"
                      " -f hls -hls_time 2 -hls_playlist_type vod"
                      " -hls_segment_filename " + dir + "/hls/r%v_%03d.ts"
                      " -master_pl_name master.m3u8 -var_stream_map 'v:0,a:0 v:1,a:1' " +
                      dir + "/hls/r%v.m3u8",
                    output) &&
      run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y" + source_inputs +
                      " -map 1:a -c:a aac -b:a 64k -f hls -hls_time 2"
                      " -hls_playlist_type vod -hls_segment_filename " + dir +
                      "/audio/a_%03d.ts " + dir + "/audio/a.m3u8",
                    output);
    if(!note_media(made, output))
      return;
    if(!trov_test::httpd_available())
      return;
    httpd_ = new httpd_fixture_t;
    for(auto const& entry : fs::recursive_directory_iterator(dir))
      if(entry.is_regular_file())
        httpd_->write_document(fs::relative(entry.path(), dir).string(),
                               trov_test::read_text_file(entry.path().string()));
    // Broken copies: one rendition without its third segment, and a Smooth
    // manifest cut off in the middle.
    httpd_->write_document("missing/r0.m3u8",
                           trov_test::read_text_file(dir + "/hls/r0.m3u8"));
    for(int i = 0; i != 10; ++i)
    {
      char name[16];
      std::snprintf(name, sizeof name, "r0_%03d.ts", i);
      if(i != 2)
        httpd_->write_document(std::string("missing/") + name,
                               trov_test::read_text_file(dir + "/hls/" + name));
    }
    for(auto const& entry : fs::recursive_directory_iterator(dir + "/ss"))
      if(entry.is_regular_file())
      {
        std::string bytes = trov_test::read_text_file(entry.path().string());
        if(entry.path().filename() == "Manifest")
          bytes.resize(bytes.size() / 2);
        httpd_->write_document("cut/" + fs::relative(entry.path(), dir + "/ss").string(),
                               bytes);
      }
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::player_unavailable_reason()};
  }

  static play_result_t play(std::string const& path, player_kind_t kind,
                            play_options_t options = play_options_t())
  {
    // Generous: Chromium shares the machine with builds.
    options.timeout_seconds = 150;
    return play_in_browser(*httpd_, httpd_->url(path), kind, options);
  }
};

TEST_F(player_harness, dashjs_plays_a_smooth_presentation_made_by_ffmpeg)
{
  play_result_t const r = play("/ss/Manifest", player_kind_t::dash);
  // About 25 frames a second were decoded on the way.
  ASSERT_TRUE(played_as(r, expected_playback_t()
                             .media_time_at_least(10)
                             .frames_at_least(200)
                             .no_off_origin_requests()
                             .not_live()));
  EXPECT_EQ(r.video_sizes, std::vector<std::string>{ "640x360" }) << r;
  EXPECT_TRUE(contains(r.levels, "video 0:640x360@800000")) << r;
  EXPECT_TRUE(contains(r.levels, "audio 0:")) << r;
}

TEST_F(player_harness, hlsjs_plays_two_renditions_and_switches_when_told)
{
  // hls.js orders its levels by bitrate: 0 is 320x180, 1 is 640x360.
  play_options_t options;
  options.start_level = 0;
  options.switch_level = 1;
  options.switch_at_seconds = 3;
  play_result_t const r = play("/hls/master.m3u8", player_kind_t::hls, options);
  ASSERT_TRUE(played_as(r, expected_playback_t()
                             .switched()
                             .media_time_at_least(10)
                             .frames_at_least(200)
                             .no_off_origin_requests()));
  EXPECT_EQ(r.levels.size(), 2u) << r;
  EXPECT_EQ(r.switches, (std::vector<std::string>{ "0", "1" })) << r;
  // The second picture size shows that frames of the new rendition were
  // decoded, not just asked for.
  EXPECT_EQ(r.video_sizes, (std::vector<std::string>{ "320x180", "640x360" })) << r;
}

TEST_F(player_harness, broken_streams_are_failures)
{
  struct row_t
  {
    char const* what;
    char const* path;
    player_kind_t kind;
    // In an error of the player, or in the reason the driver gives.
    char const* said;
    bool error_expected;
  };
  row_t const rows[] = {
    { "a segment is missing", "/missing/r0.m3u8", player_kind_t::hls,
      "fragLoadError", true },
    { "the manifest is cut short", "/cut/Manifest", player_kind_t::dash, "parsing failed",
      true },
    // The media clock runs on the sound alone.
    { "no picture", "/audio/a.m3u8", player_kind_t::hls,
      "without decoded video frames rising", false },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    play_result_t const r = play(row.path, row.kind);
    ASSERT_TRUE(r.ran) << r.reason << "\n" << r;
    EXPECT_FALSE(r.ok) << r;
    EXPECT_FALSE(played_as(r)) << r;
    if(row.error_expected)
    {
      EXPECT_FALSE(r.errors.empty()) << r;
      EXPECT_TRUE(contains(r.errors, row.said)) << r;
    }
    else
    {
      EXPECT_TRUE(r.errors.empty()) << r;
  EXPECT_TRUE(r.off_origin_requests.empty()) << r;
      EXPECT_NE(r.reason.find(row.said), std::string::npos) << r;
      EXPECT_EQ(r.frames, 0) << r;
      EXPECT_GE(r.current_time, 10.0) << r;
    }
  }
}

// Chromium killed between runs: the next run gets a new browser and plays.
TEST_F(player_harness, a_crashed_browser_is_replaced)
{
  trov_test::shared_browser_t::browser_t crashed = trov_test::player_browser().take();
  std::string const crashed_endpoint = crashed->endpoint();
  ASSERT_FALSE(crashed_endpoint.empty());
  ASSERT_GT(crashed->chromium_pid(), 0);
  ASSERT_EQ(::kill(crashed->chromium_pid(), SIGKILL), 0);
  trov_test::player_browser().give_back(std::move(crashed), false);
  play_options_t options;
  options.target_seconds = 3;
  play_result_t const r = play("/hls/master.m3u8", player_kind_t::hls, options);
  EXPECT_TRUE(played_as(r));
  trov_test::shared_browser_t::browser_t next = trov_test::player_browser().take();
  EXPECT_NE(next->endpoint(), crashed_endpoint);
  trov_test::player_browser().give_back(std::move(next), false);
}

// The shared verdict on a run: each condition, broken alone in a run that
// otherwise holds, fails it, and says which.
TEST(player_verdict, every_condition_a_test_asks_for_is_checked)
{
  play_result_t good;
  good.ran = good.ok = good.frames_rose = good.live = good.ended = good.switched = true;
  good.current_time = good.played = 10;
  good.frames = 250;
  expected_playback_t const all = expected_playback_t()
                                    .live()
                                    .ended()
                                    .switched()
                                    .media_time_at_least(10)
                                    .played_at_least(10)
                                    .frames_at_least(250)
                                    .no_failed_requests()
                                    .no_off_origin_requests();
  ASSERT_TRUE(played_as(good, all));

  struct row_t
  {
    char const* said;
    void (*breaks)(play_result_t&);
  };
  row_t const rows[] = {
    { "did not run", [](play_result_t& r) { r.ran = false; } },
    { "did not succeed", [](play_result_t& r) { r.ok = false; } },
    { "decoded video frames did not rise", [](play_result_t& r) { r.frames_rose = false; } },
    { "reported an error", [](play_result_t& r) { r.errors = { "MEDIA_ERR_DECODE" }; } },
    { "not take the stream as live", [](play_result_t& r) { r.live = false; } },
    { "did not end", [](play_result_t& r) { r.ended = false; } },
    { "switch asked for", [](play_result_t& r) { r.switched = false; } },
    { "media time 9.5", [](play_result_t& r) { r.current_time = 9.5; } },
    { "played 9.5", [](play_result_t& r) { r.played = 9.5; } },
    { "249 decoded frames", [](play_result_t& r) { r.frames = 249; } },
    { "requests failed", [](play_result_t& r) { r.failed_requests = { "/a.ts 404" }; } },
    { "another origin", [](play_result_t& r) { r.off_origin_requests = { "http://x/" }; } },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.said);
    play_result_t r = good;
    row.breaks(r);
    ::testing::AssertionResult const verdict = played_as(r, all);
    EXPECT_FALSE(verdict);
    EXPECT_NE(std::string(verdict.message()).find(row.said), std::string::npos)
      << verdict.message();
  }
  // What a test does not ask for is not held against a run.
  play_result_t vod = good;
  vod.live = vod.ended = vod.switched = false;
  vod.current_time = vod.played = 0.5;
  vod.frames = 1;
  vod.failed_requests = { "/a.ts 404" };
  vod.off_origin_requests = { "http://x/" };
  EXPECT_TRUE(played_as(vod));
  EXPECT_FALSE(played_as(vod, expected_playback_t().live()));
  EXPECT_TRUE(played_as(vod, expected_playback_t().not_live()));
  EXPECT_FALSE(played_as(good, expected_playback_t().not_live()));
}

} // namespace
