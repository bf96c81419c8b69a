// A live publishing point read by players that are not ours, through the
// real module, while ffmpeg pushes into it in real time (-re, Smooth-style
// fragmented MP4 stamped with wall-clock times, as live encoders send it):
// - ffmpeg's DASH demuxer reads the transport-stream MPD (the mp2t-main
//   profile and format=ts) and decodes its frames, and every segment the
//   MPD names, as mpd-parser expands its template, answers 200: a live
//   timeline without a fixed segment duration names its segments by time;
// - GStreamer (playbin3 over souphttpsrc, which types a document from its
//   first bytes) decodes video frames of the live MPD and of a stored one.

#include "ingest_test_util.h"
#include "live_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

// Longer than the tests take while it pushes; the push is stopped when
// they are done.
constexpr int push_seconds = 150;
// The DVR window: short, so that the stream soon fills it (a number
// template names every segment of the window).
constexpr int dvr_seconds = 12;
// Segments the MPDs list before a reader starts: more than the readers
// stay behind the live edge.
constexpr std::size_t listed_segments = 4;
// Video frames (25 a second) a reader must decode.
constexpr int wanted_frames = 50;

std::string const ts_profile = "mpd_profile=urn:mpeg:dash:profile:mp2t-main:2011";

class mod_quillon_live_outside_readers
  : public trov_test::module_suite_t<mod_quillon_live_outside_readers>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_pushed_source("quillon-live-outside-readers", push_seconds))
      return;
    if(!make_live_server())
      return;
    httpd_->write_document("vod/movie.mp4", trov_test::read_text_file(source()));
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    start_server();
    if(started_)
      start_push();
  }

  static void TearDownTestSuite()
  {
    stop_push();
    module_suite_t::TearDownTestSuite();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffprobe -version", "no ffprobe"),
            trov_test::mpd_parser_unavailable_reason()};
  }

  // The encoder, in the background: its 2-second fragments on the wall
  // clock's 2-second grid, as live encoders stamp them. Its pid is kept to
  // stop it.
  static void start_push()
  {
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    push_start_ = static_cast<uint64_t>(seconds - seconds % 2);
    std::string const now = std::to_string(push_start_);
    std::string const url = httpd_->url("/live/point.isml/Streams(cam)?dvr_window_length=" +
                                        std::to_string(dvr_seconds));
    std::string const command =
      "timeout -k 5 " + std::to_string(push_seconds + 30) +
      " ffmpeg -nostdin -hide_banner -loglevel error -re -i '" + source() +
      "' -c copy -output_ts_offset " + now +
      " -f ismv -movflags isml+frag_keyframe -method POST '" + url + "'";
    std::string pid;
    if(!run_capturing("sh -c \"" + command + " >'" + media_->path() +
                        "/push.log' 2>&1 & echo \\$!\"",
                      pid))
    {
      made_ = false;
      error_ = "the push did not start: " + pid;
      return;
    }
    push_pid_ = static_cast<pid_t>(std::stol(pid));
  }

  // Stops the encoder this suite started (by its pid), waiting a bounded
  // time for it to go.
  static void stop_push()
  {
    if(push_pid_ <= 0)
      return;
    ::kill(push_pid_, SIGTERM);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while(::kill(push_pid_, 0) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    push_pid_ = 0;
  }

  static std::string push_log() { return trov_test::read_text_file(media_->path() + "/push.log"); }

  // The MPD at `path` once it answers 200 and its first SegmentTimeline
  // lists `listed_segments` at least; empty when it never did (bounded).
  static std::string wait_for_mpd(std::string const& path)
  {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while(std::chrono::steady_clock::now() < deadline)
    {
      http_answer_t const answer = http_request(httpd_->url(path));
      EXPECT_LT(answer.status, 500) << path << "\n" << answer.body;
      if(answer.status == 200 && listed(answer.body) >= listed_segments)
        return answer.body;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ADD_FAILURE() << path << " listed too few segments\n"
                  << http_request(httpd_->url(path)).body << "\n" << push_log() << "\n"
                  << httpd_->error_log();
    return "";
  }

  // Whether the DVR window slid past the first fragment pushed, waiting
  // for it a bounded time: then the stream fills the whole window.
  static bool wait_for_full_window()
  {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::regex const first("timescale=\"([0-9]+)\"[^<]*<!--[^>]*-->\\s*<SegmentTimeline>\\s*<S t=\"([0-9]+)\"");
    while(std::chrono::steady_clock::now() < deadline)
    {
      std::string const mpd = http_request(httpd_->url("/live/point.isml/point.mpd")).body;
      std::smatch match;
      if(std::regex_search(mpd, match, first) &&
         std::stoull(match[2]) / std::stoull(match[1]) > push_start_)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
  }

  // The segments the first SegmentTimeline of an MPD lists.
  static std::size_t listed(std::string const& mpd)
  {
    std::size_t const first = mpd.find("<SegmentTimeline");
    std::size_t const last = mpd.find("</SegmentTimeline>", first);
    if(first == std::string::npos || last == std::string::npos)
      return 0;
    std::string const timeline = mpd.substr(first, last - first);
    std::size_t count = 0;
    std::regex const entry("<S\\s[^>]*/>");
    std::regex const repeat("\\sr=\"([0-9]+)\"");
    for(std::sregex_iterator s(timeline.begin(), timeline.end(), entry), none; s != none; ++s)
    {
      std::smatch r;
      std::string const element = s->str();
      count += std::regex_search(element, r, repeat) ? std::stoul(r[1].str()) + 1 : 1;
    }
    return count;
  }

  // Every segment of every Representation mpd-parser expands from `mpd`
  // answers 200 as a transport stream.
  static void expect_every_segment_answers(std::string const& mpd)
  {
    std::map<std::string, trov_test::live_window_t> const windows =
      trov_test::mpd_windows(*media_, mpd);
    ASSERT_FALSE(windows.empty()) << mpd;
    for(auto const& named : windows)
    {
      SCOPED_TRACE(named.first);
      EXPECT_GE(named.second.size(), listed_segments) << mpd;
      for(trov_test::live_segment_t const& segment : named.second)
      {
        http_answer_t const answer = http_request(httpd_->url("/live/point.isml/" + segment.uri));
        EXPECT_EQ(answer.status, 200) << segment.uri << "\n" << answer.body << "\n" << mpd;
        EXPECT_EQ(answer.header("content-type"), "video/MP2T") << segment.uri;
        EXPECT_TRUE(!answer.body.empty() && answer.body[0] == 0x47) << segment.uri;
      }
    }
  }

  // The video frames ffmpeg decodes from the MPD at `path`, at most
  // `wanted_frames`.
  static int decoded_by_ffmpeg(std::string const& path)
  {
    std::string output;
    bool const read = run_capturing(
      "timeout -k 5 90 ffmpeg -nostdin -hide_banner -loglevel error -i '" +
        httpd_->url(path) + "' -map 0:v:0 -frames:v " + std::to_string(wanted_frames) +
        " -f framemd5 -",
      output);
    EXPECT_TRUE(read) << output;
    int frames = 0;
    for(std::string const& line : trov_test::lines_of(output))
      if(!line.empty() && line[0] != '#' && line.find(',') != std::string::npos)
        ++frames;
    return frames;
  }

  // The decoded video frames GStreamer's playbin3 hands its video sink
  // when it plays the MPD at `path`: it runs, bounded, until
  // `wanted_frames` reached the sink (or it ended), then is stopped.
  static int played_by_gstreamer(std::string const& path)
  {
    std::string const log = media_->path() + "/gstreamer.log";
    std::string const command =
      "timeout -k 5 120 gst-launch-1.0 -v playbin3 uri='" + httpd_->url(path) +
      "' video-sink='fakesink name=frames silent=false sync=false'"
      " audio-sink='fakesink sync=false'";
    std::string pid;
    if(!run_capturing("sh -c \"" + command + " >'" + log + "' 2>&1 & echo \\$!\"", pid))
    {
      ADD_FAILURE() << "GStreamer did not start: " << pid;
      return 0;
    }
    pid_t const player = static_cast<pid_t>(std::stol(pid));
    auto frames = [&log] {
      int count = 0;
      for(std::string const& line : trov_test::lines_of(trov_test::read_text_file(log)))
        if(line.find("GstFakeSink:frames: last-message = chain") != std::string::npos)
          ++count;
      return count;
    };
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while(::kill(player, 0) == 0 && frames() < wanted_frames &&
          std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ::kill(player, SIGTERM);
    int const played = frames();
    if(played < wanted_frames)
      ADD_FAILURE() << "GStreamer played " << played << " frames of " << path << "\n"
                    << trov_test::read_text_file(log).substr(0, 4000);
    return played;
  }

  static inline pid_t push_pid_ = 0;
  // The wall-clock second of the first fragment pushed.
  static inline uint64_t push_start_ = 0;
};

// Every segment of every Representation the live transport-stream MPD
// names answers 200 as a transport stream, for both ways of asking for
// it; ffmpeg's DASH demuxer reads it, every segment it asks for answering
// 200, and decodes video frames. (ffmpeg's DASH demuxer hands every packet
// of a Representation to one stream: the frames it decodes are those of
// the Representation of the video alone, which a filter leaves.)
TEST_F(mod_quillon_live_outside_readers, ffmpeg_reads_the_live_transport_stream_mpd)
{
  for(std::string const& query : {ts_profile, std::string("format=ts")})
  {
    std::string const path = "/live/point.isml/point.mpd?" + query;
    SCOPED_TRACE(path);
    std::string const mpd = wait_for_mpd(path);
    ASSERT_NE(mpd, "");
    ASSERT_NE(mpd.find("type=\"dynamic\""), std::string::npos) << mpd;
    ASSERT_NE(mpd.find("video/mp2t"), std::string::npos) << mpd;
    expect_every_segment_answers(mpd);

    std::string const video = path + "&filter=type%3D%3D%22video%22";
    std::size_t const logged = httpd_->access_log().size();
    EXPECT_EQ(decoded_by_ffmpeg(video), wanted_frames) << httpd_->error_log();
    std::string const requests = httpd_->access_log().substr(logged);
    std::size_t segments = 0;
    std::vector<std::string> refused;
    for(std::string const& line : trov_test::lines_of(requests))
    {
      if(line.find(".ts") == std::string::npos)
        continue;
      ++segments;
      if(line.substr(line.rfind(' ') + 1) != "200")
        refused.push_back(line);
    }
    EXPECT_GE(segments, 2u) << requests;
    EXPECT_EQ(refused.size(), 0u) << "of " << segments << " segment requests, first: "
                                  << (refused.empty() ? "" : refused.front());
  }
}

// GStreamer's players type a document by its first 512 bytes: playbin3
// decodes video frames of the live MPD and of a stored one.
TEST_F(mod_quillon_live_outside_readers, gstreamer_plays_live_and_stored_mpds)
{
  std::string const missing = trov_test::gstreamer_unavailable_reason();
  if(!missing.empty())
    QUILLON_SKIP_WITHOUT_PEER(missing);
  // GStreamer 1.22 starts a live SegmentTimeline at the time of day plus
  // the time of the first segment listed (about 57 years ahead of the
  // live edge here): it plays the number template, with the encoder's
  // grid, once the stream fills the DVR window whose segments it names.
  std::string const live =
    "/live/point.isml/point.mpd?mpd_segment_template=number&mpd_minimum_fragment_length=2";
  ASSERT_TRUE(wait_for_full_window()) << httpd_->error_log();
  for(std::string const& path : {live, std::string("/vod/movie.mp4/movie.mpd")})
  {
    SCOPED_TRACE(path);
    http_answer_t const answer = http_request(httpd_->url(path));
    ASSERT_EQ(answer.status, 200) << answer.body;
    std::size_t const tag = answer.body.find("<MPD");
    ASSERT_NE(tag, std::string::npos) << answer.body;
    EXPECT_LT(answer.body.find('>', tag), 512u) << answer.body.substr(0, 800);
    EXPECT_GE(played_by_gstreamer(path), wanted_frames) << httpd_->error_log();
  }
}

} // namespace
