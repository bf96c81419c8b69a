// ffmpeg pushing HLS with fragmented-MP4 segments into a publishing point,
// through the real module in a private httpd: an init segment (the
// playlists' EXT-X-MAP), .m4s segments without a moov, and media and master
// playlists, one PUT each. The push ingests whether its playlists and init
// lie in the stream's path or beside the point (where ffmpeg puts the init
// next to the playlist, away from the segments), for one variant and for
// several; its ended playlists stop the point. ffprobe then reads every
// frame of the point's HLS output (TS and fMP4 segments), its times
// running on without a gap. (The ended point's MPD stays dynamic, which
// ffprobe reads as a live stream without end.)

#include "ingest_test_util.h"
#include "live_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "player_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::listed_seconds;
using trov_test::run_capturing;

std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y";

// The pushed media: 8 s at 25 frames a second, 2-second groups of pictures.
constexpr int media_seconds = 8;
constexpr std::size_t media_frames = 200;

class mod_quillon_hls_fmp4_push : public trov_test::module_suite_t<mod_quillon_hls_fmp4_push>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_pushed_source("quillon-hls-fmp4-push", media_seconds))
      return;
    start_live_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("ffprobe -version", "no ffprobe"),
             trov_test::missing_program("sqlite3 -version", "no sqlite3") };
  }

  static std::string point_url(std::string const& point)
  {
    return httpd_->url("/live/" + point + ".isml");
  }

  static std::string state_of(std::string const& point)
  {
    http_answer_t const answer = http_request(point_url(point) + "/state");
    std::string const state = trov_test::state_in(answer.body);
    return state.empty() ? answer.body : state;
  }

  // The state once it is `wanted`, or the last one seen after a bounded
  // wait: ffmpeg exits once it has sent its last request, which the
  // server may still be handling.
  static std::string wait_for_state(std::string const& point, std::string const& wanted)
  {
    std::string state;
    for(int i = 0; i != 200 && (state = state_of(point)) != wanted; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return state;
  }
};

// The video packets ffprobe reads from `url` (its first video stream), as
// their presentation times and durations in seconds, in presentation order.
struct probed_frames_t
{
  bool ok = false;
  std::string output;
  std::vector<std::pair<double, double>> frames;
};

probed_frames_t probe_video(std::string const& url)
{
  probed_frames_t probed;
  probed.ok = run_capturing("ffprobe -v error -select_streams v:0 -show_entries"
                            " packet=pts_time,duration_time -of csv=p=0 '" + url + "'",
                            probed.output);
  std::istringstream lines(probed.output);
  std::string line;
  while(std::getline(lines, line))
  {
    std::size_t const comma = line.find(',');
    if(comma == std::string::npos)
      continue;
    try
    {
      probed.frames.emplace_back(std::stod(line.substr(0, comma)),
                                 std::stod(line.substr(comma + 1)));
    }
    catch(std::exception const&)
    {
      probed.ok = false;
    }
  }
  std::sort(probed.frames.begin(), probed.frames.end());
  return probed;
}

// Every pushed frame, each starting where the one before ended.
void expect_every_frame(std::string const& what, std::string const& url)
{
  SCOPED_TRACE(what + " " + url);
  probed_frames_t const probed = probe_video(url);
  ASSERT_TRUE(probed.ok) << probed.output;
  ASSERT_EQ(probed.frames.size(), media_frames) << probed.output.substr(0, 2000);
  for(std::size_t i = 1; i != probed.frames.size(); ++i)
    EXPECT_NEAR(probed.frames[i].first, probed.frames[i - 1].first + probed.frames[i - 1].second,
                0.002)
      << "frame " << i;
}

// ffmpeg pushes HLS with fMP4 segments in real time, as an encoder does:
// its playlists and init segment in the stream's path, or beside the point
// with only the segments in the stream's path (the init then lies where no
// stream is named); one variant, or two, each into a stream of its own.
// Every stream gets every segment, each variant's stream stops at its
// ended playlist, and the outputs hold every frame.
TEST_F(mod_quillon_hls_fmp4_push, an_hls_push_with_fmp4_segments_ingests)
{
  std::string const hls = " -c copy -f hls -hls_segment_type fmp4 -hls_time 2 -method PUT ";
  std::string const two = " -map 0:v -map 0:a -map 0:v -map 0:a";
  std::string const variants = " -var_stream_map 'v:0,a:0 v:1,a:1' -master_pl_name master.m3u8";
  struct case_t
  {
    char const* point;
    std::string command; // "%p": the point's URL
    std::vector<char const*> streams;
    std::string output;
    bool ok = false;
  } cases[] = {
    { "in-stream", hls + "'%p/Streams(cam)/cam.m3u8'", { "cam.ismv" }, "", false },
    { "beside", hls + "-hls_segment_filename '%p/Streams(cam)/seg-%d.m4s' '%p/master.m3u8'",
      { "cam.ismv" }, "", false },
    { "variants", two + hls + variants +
                    " -hls_segment_filename '%p/Streams(cam-%v)/seg-%d.m4s'"
                    " '%p/Streams(cam-%v)/index.m3u8'",
      { "cam-0.ismv", "cam-1.ismv" }, "", false },
  };
  std::vector<std::thread> pushes;
  for(case_t& c : cases)
  {
    c.command = std::regex_replace(c.command, std::regex("%p"), point_url(c.point));
    pushes.emplace_back([&c] {
      c.ok = run_capturing(ffmpeg + " -re -i " + source() + c.command, c.output);
    });
  }
  for(std::thread& push : pushes)
    push.join();
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.point);
    ASSERT_TRUE(c.ok) << c.command << "\n" << c.output;
    EXPECT_EQ(wait_for_state(c.point, "stopped"), "stopped") << httpd_->error_log();
    std::string const db = httpd_->document_root() + "/live/" + c.point + ".db3";
    for(char const* stream : c.streams)
    {
      // Video and audio, every segment of each stored, both stopped.
      EXPECT_EQ(trov_test::sqlite(db, "select s.track_name, s.state, count(f.id) from streams s"
                                      " join fragments f on f.stream_id = s.id where s.name = '" +
                                        std::string(stream) + "' group by s.id order by s.track_name"),
                "audio|1|4\nvideo|1|4\n")
        << stream;
    }
    // The ended playlist let go of the init it named: a later push posts
    // its own.
    EXPECT_EQ(trov_test::sqlite(db, "select count(*) from boxes where name like '#hls%'"), "0\n");
    std::string const base = point_url(c.point) + "/";
    for(std::string const query : { "", "?hls_trov=true" })
    {
      http_answer_t const master = http_request(base + c.point + ".m3u8" + query);
      ASSERT_EQ(master.status, 200) << master.body;
      for(std::string const& uri : trov_test::media_playlists_of(master.body))
      {
        http_answer_t const playlist = http_request(base + uri);
        EXPECT_EQ(playlist.status, 200) << uri;
        EXPECT_NE(playlist.body.find("#EXT-X-ENDLIST"), std::string::npos) << uri << "\n"
                                                                           << playlist.body;
        EXPECT_NEAR(listed_seconds(playlist.body), media_seconds, 0.1) << uri;
      }
      expect_every_frame("HLS", base + c.point + ".m3u8" + query);
    }
  }
  // No request of the pushes was refused.
  for(case_t const& c : cases)
    EXPECT_EQ(httpd_->error_log().find("/live/" + std::string(c.point) + ".isml refused"),
              std::string::npos)
      << httpd_->error_log();
}

// What ffmpeg wrote for HLS with fMP4 segments, posted by hand: two
// variants' init segments beside the point name no plain one for a segment
// whose stream's tracks are unknown, which is refused with a 404 that says
// why, and nothing is stored for it; one init does, and the ended playlist
// beside the point stops the stream that took it (one that names no init
// is taken and ends nothing). A body of fragments posted where no
// stream is named is refused before anything is made, and not kept as an
// init either.
TEST_F(mod_quillon_hls_fmp4_push, only_a_lone_init_beside_the_point_gives_a_stream_its_tracks)
{
  std::string const out = media_->path() + "/two";
  std::string output;
  ASSERT_TRUE(run_capturing("mkdir -p " + out + " && " + ffmpeg + " -i " + source() +
                              " -map 0:v -map 0:a -map 0:v -map 0:a -c copy -f hls"
                              " -hls_segment_type fmp4 -hls_time 2"
                              " -var_stream_map 'v:0,a:0 v:1,a:1' " + out + "/cam_%v.m3u8",
                            output))
    << output;
  auto const put = [](std::string const& url, std::string const& file) {
    return http_request(url, "-X PUT --data-binary @" + file);
  };
  std::string const point = point_url("two-inits");
  EXPECT_EQ(put(point + "/init_0.mp4", out + "/init_0.mp4").status, 200);
  EXPECT_EQ(put(point + "/init_1.mp4", out + "/init_1.mp4").status, 200);
  http_answer_t const segment = put(point + "/Streams(cam-0)/cam_00.m4s", out + "/cam_00.m4s");
  EXPECT_EQ(segment.status, 404) << segment.body;
  EXPECT_NE(segment.body.find("init segments posted outside a stream"), std::string::npos)
    << segment.body;
  std::string const db = httpd_->document_root() + "/live/two-inits.db3";
  EXPECT_EQ(trov_test::sqlite(db, "select count(*) from fragments"), "0\n");
  // An ended playlist beside the point that names no init (MPEG-TS
  // segments) says nothing of which stream it ends: it is taken, and ends
  // nothing.
  std::string const ts_playlist = media_->write_file(
    "ts.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg-0.ts\n#EXT-X-ENDLIST\n");
  EXPECT_EQ(put(point + "/ts.m3u8", ts_playlist).status, 200);

  // One variant, by hand: the init beside the point, one segment, then the
  // ended playlist naming the init stops the stream that took it.
  std::string const one = media_->path() + "/one";
  ASSERT_TRUE(run_capturing("mkdir -p " + one + " && " + ffmpeg + " -i " + source() +
                              " -t 2 -c copy -f hls -hls_segment_type fmp4 -hls_time 2 " + one +
                              "/cam.m3u8",
                            output))
    << output;
  std::string const folder = point_url("by-hand");
  EXPECT_EQ(put(folder + "/init.mp4", one + "/init.mp4").status, 200);
  http_answer_t const first = put(folder + "/Streams(cam-one)/cam0.m4s", one + "/cam0.m4s");
  EXPECT_EQ(first.status, 200) << first.body;
  std::string const ended = media_->write_file(
    "ended.m3u8", "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n"
                  "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2.0,\n"
                  "cam0.m4s\n#EXT-X-ENDLIST\n");
  EXPECT_EQ(put(folder + "/cam.m3u8", ended).status, 200);
  EXPECT_EQ(state_of("by-hand"), "stopped");
  EXPECT_EQ(trov_test::sqlite(httpd_->document_root() + "/live/by-hand.db3",
                              "select name, track_name, state from streams order by track_name"),
            "cam-one.ismv|audio|1\ncam-one.ismv|video|1\n");

  std::string const whole = media_->path() + "/whole.mp4";
  ASSERT_TRUE(run_capturing(ffmpeg + " -i " + source() + " -c copy -f mp4 -movflags"
                                     " frag_keyframe+empty_moov+default_base_moof " + whole,
                            output))
    << output;
  http_answer_t const refused = put(point_url("not-an-init") + "/whole.mp4", whole);
  EXPECT_EQ(refused.status, 400) << refused.body;
  // Refused before anything of the point was made.
  struct stat status;
  for(char const* file : { "/live/not-an-init.isml", "/live/not-an-init.db3" })
    EXPECT_NE(::stat((httpd_->document_root() + file).c_str(), &status), 0) << file;
}

// hls.js plays to its end a point that ffmpeg pushed as HLS with fMP4
// segments beside the point, from the point's fMP4 HLS output: frames are
// decoded, nothing fails.
TEST_F(mod_quillon_hls_fmp4_push, hls_js_plays_a_point_pushed_with_fmp4_segments)
{
  std::string const unavailable = trov_test::player_unavailable_reason();
  if(!unavailable.empty())
    QUILLON_SKIP_WITHOUT_PEER(unavailable);
  ASSERT_TRUE(trov_test::install_player_page(*httpd_));
  std::string const point = "played";
  std::string output;
  // In real time, as an encoder: pushed faster, the playlists race the
  // segments they name to the server.
  ASSERT_TRUE(run_capturing(ffmpeg + " -re -i " + source() +
                              " -c copy -f hls -hls_segment_type fmp4 -hls_time 2 -method PUT"
                              " -hls_segment_filename '" + point_url(point) +
                              "/Streams(cam)/seg-%d.m4s' '" + point_url(point) + "/master.m3u8'",
                            output))
    << output;
  ASSERT_EQ(wait_for_state(point, "stopped"), "stopped") << httpd_->error_log();
  trov_test::play_options_t options;
  options.until_ended = true;
  options.target_seconds = media_seconds - 1;
  options.timeout_seconds = 60;
  trov_test::play_result_t const r = trov_test::play_in_browser(
    *httpd_, point_url(point) + "/" + point + ".m3u8?hls_trov=true", trov_test::player_kind_t::hls,
    options);
  EXPECT_TRUE(trov_test::played_as(r, trov_test::expected_playback_t().ended()));
}

// An HLS-fMP4 encoder killed after three segments, and started again from
// zero (restart_on_encoder_reconnect): its segments go after the first
// encoder's. It ends with its playlist while its last segment is still on
// its way, as ffmpeg sends them on connections of their own: the point
// stops once that segment is stored (the playlist counts the restarted
// encoder's segments, not those the stream held before it), and stays
// stopped; hls.js, dash.js and shaka-player play it to the end. (ffmpeg
// made the segments; they are posted by hand, so that the last one comes
// after the playlist.)
TEST_F(mod_quillon_hls_fmp4_push, a_restarted_encoders_end_stops_the_point)
{
  std::string const unavailable = trov_test::player_unavailable_reason();
  if(!unavailable.empty())
    QUILLON_SKIP_WITHOUT_PEER(unavailable);
  ASSERT_TRUE(trov_test::install_player_page(*httpd_));
  std::string const out = media_->path() + "/restarted";
  std::string output;
  ASSERT_TRUE(run_capturing("mkdir -p " + out + " && " + ffmpeg + " -i " + source() +
                              " -c copy -f hls -hls_segment_type fmp4 -hls_time 2 " + out +
                              "/cam.m3u8",
                            output))
    << output;
  std::string const point = "restarted";
  std::string const stream = point_url(point) + "/Streams(cam)/";
  auto const put = [&](std::string const& name, std::string const& query = "") {
    http_answer_t const answer =
      http_request(stream + name + query, "-X PUT --data-binary @" + out + "/" + name);
    EXPECT_EQ(answer.status, 200) << name << "\n" << answer.body << httpd_->error_log();
  };
  // The first encoder: three segments, then killed.
  put("init.mp4", "?restart_on_encoder_reconnect=true");
  for(char const* segment : { "cam0.m4s", "cam1.m4s", "cam2.m4s" })
    put(segment);
  // The same encoder from zero: its ended playlist overtakes its last segment.
  put("init.mp4");
  for(char const* segment : { "cam0.m4s", "cam1.m4s", "cam2.m4s" })
    put(segment);
  std::thread playlist([&] { put("cam.m3u8"); });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  put("cam3.m4s");
  playlist.join();

  EXPECT_EQ(wait_for_state(point, "stopped"), "stopped") << httpd_->error_log();
  std::string const db = httpd_->document_root() + "/live/" + point + ".db3";
  EXPECT_EQ(trov_test::sqlite(db, "select s.track_name, s.state, count(f.id) from streams s"
                                  " join fragments f on f.stream_id = s.id group by s.id"
                                  " order by s.track_name"),
            "audio|1|7\nvideo|1|7\n")
    << httpd_->error_log();
  std::string const base = point_url(point) + "/";
  http_answer_t const master = http_request(base + point + ".m3u8?hls_trov=true");
  ASSERT_EQ(master.status, 200) << master.body;
  for(std::string const& uri : trov_test::media_playlists_of(master.body))
  {
    http_answer_t const listed = http_request(base + uri);
    EXPECT_NE(listed.body.find("#EXT-X-ENDLIST"), std::string::npos) << uri << "\n"
                                                                     << listed.body;
    EXPECT_NEAR(listed_seconds(listed.body), media_seconds + 6, 0.1) << uri << "\n"
                                                                     << listed.body;
  }

  trov_test::play_options_t options;
  options.until_ended = true;
  options.target_seconds = media_seconds + 5;
  options.timeout_seconds = 60;
  struct player_t
  {
    trov_test::player_kind_t kind;
    char const* suffix;
  };
  for(player_t const& player : {player_t{trov_test::player_kind_t::hls, ".m3u8"},
                                player_t{trov_test::player_kind_t::dash, ".mpd"},
                                player_t{trov_test::player_kind_t::shaka, ".mpd"}})
  {
    SCOPED_TRACE(trov_test::player_kind_name(player.kind));
    trov_test::play_result_t const r =
      trov_test::play_in_browser(*httpd_, base + point + player.suffix, player.kind, options);
    EXPECT_TRUE(trov_test::played_as(r, trov_test::expected_playback_t().ended())) << r;
  }
}

} // namespace
