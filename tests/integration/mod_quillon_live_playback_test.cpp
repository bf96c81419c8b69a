// Live publishing points through the real module, played by real players
// while ffmpeg pushes in real time (-re): one encoder pushing Smooth-style
// fragmented MP4 stamped with wall-clock times (one chunked POST), one
// pushing HLS with MPEG-TS segments (a POST per segment), each into a
// publishing point with a DVR window as the packaged configuration's /live
// location takes them. hls.js plays the HLS master with TS segments and
// with fMP4 segments, dash.js plays the dynamic MPD and the Smooth
// manifest, each in headless Chromium with decoded frames rising for
// longer than a player stays behind the live edge; media playlists and
// MPDs (time and number templates) reloaded during the push keep their
// media sequence and segment numbers continuous while their end moves on,
// and the newest segment each reload names is there; Smooth fragments are
// found by their exact times only. Once the Smooth-style encoder ends its
// streams, its playlists end, every segment they list there to read.

#include "ingest_test_util.h"
#include "live_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::live_window_t;
using trov_test::play_in_browser;
using trov_test::play_options_t;
using trov_test::play_result_t;
using trov_test::player_kind_t;
using trov_test::run_capturing;

// How long each encoder pushes: past the reloads and the players, which
// run while it does.
constexpr int push_seconds = 90;
// The DVR window of both publishing points: the playlists slide.
constexpr int dvr_seconds = 20;
// Media time each player must play: more than any of them stays behind
// the live edge, so that it plays what was pushed after it started.
constexpr double played_seconds = 15;

// One ffmpeg pushing into the module for the whole suite.
struct push_t
{
  std::string command;
  std::string output;
  bool ok = false;
  std::thread thread;
};

class mod_quillon_live_playback : public trov_test::module_suite_t<mod_quillon_live_playback>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_pushed_source("quillon-live-playback", push_seconds))
      return;
    start_live_server();
    if(started_)
      start_pushes();
  }

  static void TearDownTestSuite()
  {
    wait_for_pushes();
    delete pushes_;
    pushes_ = nullptr;
    module_suite_t::TearDownTestSuite();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::player_unavailable_reason(), trov_test::mpd_parser_unavailable_reason() };
  }

  // The encoders: Smooth-style fragmented MP4 into smooth.isml, HLS with
  // MPEG-TS segments into ts.isml. The first request of each creates its
  // publishing point with the DVR window of its query. The fragmented MP4
  // carries wall-clock times with its 2-second fragments on the clock's
  // 2-second grid, as live encoders stamp and align it (a number template
  // counts its segments on that grid); MPEG-TS cannot, and its times start
  // near 0.
  static void start_pushes()
  {
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    std::string const now = std::to_string(seconds - seconds % 2);
    std::string const base = httpd_->url("/live/");
    std::string const query = "?dvr_window_length=" + std::to_string(dvr_seconds);
    std::string const ffmpeg = "timeout -k 5 " + std::to_string(push_seconds + 60) +
                               " ffmpeg -nostdin -hide_banner -loglevel error -re -i " +
                               source() + " -c copy ";
    std::string const ts_stream = base + "ts.isml/Streams(ts-cam)/";
    pushes_ = new std::vector<push_t>(2);
    (*pushes_)[0].command = ffmpeg + "-output_ts_offset " + now +
                            " -f ismv -movflags isml+frag_keyframe -method POST '" + base +
                            "smooth.isml/Streams(cam)" + query + "'";
    (*pushes_)[1].command = ffmpeg + "-f hls -hls_segment_type mpegts -hls_time 2 -method POST"
                                     " -hls_segment_filename '" + ts_stream + "seg-%d.ts" +
                            query + "' '" + ts_stream + "master.m3u8'";
    for(push_t& push : *pushes_)
      push.thread = std::thread([&push] { push.ok = run_capturing(push.command, push.output); });
  }

  static void wait_for_pushes()
  {
    if(pushes_ == nullptr)
      return;
    for(push_t& push : *pushes_)
      if(push.thread.joinable())
        push.thread.join();
  }

  // Waits (a bounded time) until the document at `path` answers 200 and
  // `ready` holds for its body; false when it never did. Before, while the
  // first fragments arrive, it may be missing, but never fail.
  static bool wait_until(std::string const& path, std::function<bool(std::string const&)> const& ready)
  {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while(std::chrono::steady_clock::now() < deadline)
    {
      http_answer_t const answer = http_request(httpd_->url(path));
      EXPECT_LT(answer.status, 500) << path << "\n" << answer.body;
      if(answer.status == 200 && ready(answer.body))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
  }

  static std::string get(std::string const& path)
  {
    http_answer_t const answer = http_request(httpd_->url(path));
    EXPECT_EQ(answer.status, 200) << path << "\n" << answer.body << "\n" << httpd_->error_log();
    return answer.body;
  }

  // The folder of a path with its trailing '/'.
  static std::string folder_of(std::string const& path)
  {
    return path.substr(0, path.rfind('/', path.find('?')) + 1);
  }

  static inline std::vector<push_t>* pushes_ = nullptr;
};

// Reloaded every two seconds while the encoders push, each media playlist
// (both HLS kinds; of both publishing points) and each representation of
// the MPDs goes on where its previous reload was, and the newest segment
// of each reload answers.
TEST_F(mod_quillon_live_playback, reloads_keep_numbers_continuous)
{
  std::vector<std::string> const masters = { "/live/smooth.isml/smooth.m3u8",
                                             "/live/smooth.isml/smooth.m3u8?hls_trov=true",
                                             "/live/ts.isml/ts.m3u8" };
  std::vector<std::string> const mpds = {
    "/live/smooth.isml/smooth.mpd", "/live/ts.isml/ts.mpd",
    "/live/smooth.isml/smooth.mpd?mpd_segment_template=number&mpd_minimum_fragment_length=2"
  };
  for(std::string const& mpd : mpds)
    ASSERT_TRUE(wait_until(mpd, [](std::string const& body) {
      return body.find("<S ") != std::string::npos || body.find("$Number$") != std::string::npos;
    })) << mpd << "\n" << http_request(httpd_->url(mpd)).body << "\n" << httpd_->error_log();

  // The media playlists of each master, as paths on the server.
  std::vector<std::string> playlists;
  for(std::string const& master : masters)
  {
    std::string const body = get(master);
    ASSERT_NE(body.find("#EXTM3U"), std::string::npos) << master << "\n" << body;
    for(std::string const& uri : trov_test::media_playlists_of(body))
      playlists.push_back(folder_of(master) + uri);
  }
  ASSERT_GE(playlists.size(), masters.size());
  // A track's playlist lists no segment until its first one is complete.
  for(std::string const& playlist : playlists)
    ASSERT_TRUE(wait_until(playlist, [](std::string const&) { return true; }))
      << playlist << "\n" << httpd_->error_log();

  // The reloads of each playlist and representation, and whether its
  // segments are known by number.
  std::map<std::string, std::vector<live_window_t>> reloads;
  std::map<std::string, bool> numbered;
  for(int reload = 0; reload != 8; ++reload)
  {
    if(reload != 0)
      std::this_thread::sleep_for(std::chrono::seconds(2));
    for(std::string const& playlist : playlists)
    {
      std::string const body = get(playlist);
      EXPECT_EQ(body.find("#EXT-X-ENDLIST"), std::string::npos) << playlist << "\n" << body;
      live_window_t const window = trov_test::hls_window(body);
      reloads[playlist].push_back(window);
      numbered[playlist] = true;
      if(!window.empty())
      {
        EXPECT_EQ(http_request(httpd_->url(folder_of(playlist) + window.back().uri)).status, 200)
          << playlist << " " << window.back().uri << "\n" << httpd_->error_log();
      }
    }
    for(std::string const& mpd : mpds)
    {
      std::string const body = get(mpd);
      EXPECT_NE(body.find("type=\"dynamic\""), std::string::npos) << mpd << "\n" << body;
      bool const by_number = body.find("$Number$") != std::string::npos;
      for(auto const& named : trov_test::mpd_windows(*media_, body))
      {
        live_window_t const& window = named.second;
        reloads[mpd + " " + named.first].push_back(window);
        numbered[mpd + " " + named.first] = by_number;
        // A number template's segments are reckoned on the wall clock, up
        // to the one in progress: only their numbers are checked; the
        // newest segment of a time template is fetched.
        if(!by_number && !window.empty())
        {
          std::string const uri = window.back().uri;
          EXPECT_EQ(http_request(httpd_->url(folder_of(mpd) + uri)).status, 200)
            << mpd << " " << uri << "\n" << httpd_->error_log();
        }
      }
    }
  }
  for(auto const& named : reloads)
    trov_test::expect_continuous(named.first, named.second, numbered[named.first]);
}

// Smooth Streaming fragments by time, while the encoders push: the chunk
// before the newest of each stream the manifest lists answers (the newest
// waits for the one after it), and a time one tick later, which starts no
// fragment, is not found (not a failure).
TEST_F(mod_quillon_live_playback, smooth_fragments_by_time)
{
  for(std::string const point : { "/live/smooth.isml", "/live/ts.isml" })
  {
    SCOPED_TRACE(point);
    ASSERT_TRUE(wait_until(point + "/Manifest", [](std::string const& body) {
      std::vector<trov_test::smooth_stream_t> const streams = trov_test::smooth_streams(body);
      return !streams.empty() && std::all_of(streams.begin(), streams.end(),
                                             [](trov_test::smooth_stream_t const& stream) {
                                               return stream.times.size() >= 2;
                                             });
    })) << httpd_->error_log();
    std::vector<trov_test::smooth_stream_t> const streams =
      trov_test::smooth_streams(get(point + "/Manifest"));
    ASSERT_EQ(streams.size(), 2u);
    for(trov_test::smooth_stream_t const& stream : streams)
    {
      ASSERT_GE(stream.times.size(), 2u) << stream.name;
      uint64_t const time = stream.times[stream.times.size() - 2];
      std::string const fragments = point + "/QualityLevels(" + stream.bitrate +
                                    ")/Fragments(" + stream.name + "=";
      EXPECT_EQ(http_request(httpd_->url(fragments + std::to_string(time) + ")")).status, 200)
        << fragments << time << "\n" << httpd_->error_log();
      EXPECT_EQ(http_request(httpd_->url(fragments + std::to_string(time + 1) + ")")).status,
                404)
        << fragments << time + 1 << "\n" << httpd_->error_log();
    }
  }
}

// The players, all at once while the encoders push: each takes its stream
// as live and plays, decoded frames rising, for longer than it stays
// behind the live edge.
TEST_F(mod_quillon_live_playback, players_play_the_live_outputs)
{
  struct player_case_t
  {
    char const* name;
    std::string path;
    player_kind_t kind;
    play_result_t result;
  };
  std::vector<player_case_t> cases = {
    { "hls.js, TS segments, fMP4 ingest", "/live/smooth.isml/smooth.m3u8", player_kind_t::hls, {} },
    { "hls.js, fMP4 segments, fMP4 ingest", "/live/smooth.isml/smooth.m3u8?hls_trov=true",
      player_kind_t::hls, {} },
    { "dash.js, MPD, fMP4 ingest", "/live/smooth.isml/smooth.mpd", player_kind_t::dash, {} },
    { "hls.js, TS segments, TS ingest", "/live/ts.isml/ts.m3u8", player_kind_t::hls, {} },
    { "dash.js, MPD, TS ingest", "/live/ts.isml/ts.mpd", player_kind_t::dash, {} },
    // dash.js keeps Smooth Streaming times in doubles, which lose the last
    // tick of a 10 MHz wall-clock time (beyond 2^53): it plays the
    // publishing point whose times start near 0.
    { "dash.js, Smooth, TS ingest", "/live/ts.isml/Manifest", player_kind_t::dash, {} },
  };
  for(player_case_t const& c : cases)
    ASSERT_TRUE(wait_until(c.path, [](std::string const&) { return true; }))
      << c.path << "\n" << http_request(httpd_->url(c.path)).body << "\n" << httpd_->error_log();
  // The page and bundles once, before the players share them.
  ASSERT_TRUE(trov_test::install_player_page(*httpd_));

  play_options_t options;
  options.live = true;
  options.target_seconds = played_seconds;
  options.timeout_seconds = 150; // Chromium shares the machine with the encoders
  std::vector<std::thread> players;
  for(player_case_t& c : cases)
    players.emplace_back([&c, &options] {
      c.result = play_in_browser(*httpd_, httpd_->url(c.path), c.kind, options);
    });
  for(std::thread& player : players)
    player.join();

  for(player_case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    play_result_t const& r = c.result;
    EXPECT_TRUE(trov_test::played_as(r, trov_test::expected_playback_t()
                                          .live()
                                          .played_at_least(played_seconds)
                                          .no_off_origin_requests()));
  }
}

// Both encoders pushed to the end. The Smooth-style encoder ends its
// streams: then each media playlist of its publishing point (both HLS
// kinds) ends, and every segment it lists answers.
TEST_F(mod_quillon_live_playback, after_the_encoders_stop_the_playlists_end)
{
  wait_for_pushes();
  for(push_t const& push : *pushes_)
    EXPECT_TRUE(push.ok) << push.command << "\n" << push.output;
  for(std::string const master : { "/live/smooth.isml/smooth.m3u8",
                                   "/live/smooth.isml/smooth.m3u8?hls_trov=true" })
  {
    for(std::string const& uri : trov_test::media_playlists_of(get(master)))
    {
      std::string const playlist = folder_of(master) + uri;
      std::string const body = get(playlist);
      EXPECT_NE(body.find("#EXT-X-ENDLIST"), std::string::npos) << playlist << "\n" << body;
      live_window_t const window = trov_test::hls_window(body);
      EXPECT_GE(window.size(), std::size_t(dvr_seconds / 4 - 1)) << playlist << "\n" << body;
      for(trov_test::live_segment_t const& segment : window)
        EXPECT_EQ(http_request(httpd_->url(folder_of(playlist) + segment.uri)).status, 200)
          << playlist << " " << segment.uri << "\n" << httpd_->error_log();
    }
  }
}

} // namespace
