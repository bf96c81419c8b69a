// Live readers of one httpd child, which keeps its database connections
// between requests, through the real module while the test, as the
// encoder, posts ffmpeg's fragments one request each:
// - the playlist and the Smooth manifest grow with every fragment stored
//   between two requests, and the newest segment answers;
// - a point whose files are removed and then pushed again under the same
//   name is read afresh: its new, shorter timeline, never the old one;
// - ingest goes on while many readers hit the point: every post and every
//   read answers, none with a 5xx (a locked database).

#include "ingest_test_util.h"
#include "live_push_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;
using trov_test::uris_of;

// The pushed stream: 10 fragments of 2 s (a group of pictures each).
constexpr int stored_fragments = 10;

class mod_quillon_live_kept_reader
  : public trov_test::module_suite_t<mod_quillon_live_kept_reader>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-live-kept");
    std::string output;
    made_ = run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y"
                          " -f lavfi -i testsrc2=size=320x180:rate=25 -t " +
                            std::to_string(stored_fragments * 2) +
                            " -c:v libx264 -preset veryfast -g 50 -keyint_min 50"
                            " -sc_threshold 0 -pix_fmt yuv420p -movflags"
                            " frag_keyframe+empty_moov+default_base_moof " + pushed_file(),
                          output);
    if(made_)
      pushed_ = new trov_test::live_fragments_t(trov_test::cut_fragments(pushed_file()));
    if(!made_ || pushed_->fragments.size() != stored_fragments)
    {
      made_ = false;
      error_ = "ffmpeg could not make the media: " + output;
      return;
    }
    if(!trov_test::httpd_available())
      return;
    httpd_ = trov_test::new_live_httpd();
    // One child: every request meets the connections the earlier ones kept.
    httpd_->add_config("ServerLimit 1\nMaxRequestWorkers 16\n");
    start_server();
  }

  static void TearDownTestSuite()
  {
    delete pushed_;
    pushed_ = nullptr;
    module_suite_t::TearDownTestSuite();
  }

  static std::string pushed_file() { return media_->path() + "/pushed.mp4"; }
  static std::string live_dir() { return httpd_->document_root() + "/live"; }

  static std::string point_url(std::string const& point, std::string const& path)
  {
    return httpd_->url("/live/" + point + ".isml/" + path);
  }

  // Posts fragment `index` (with the init segment) as the encoder of
  // `point`; its status. The first post makes the point: HLS segments on
  // the fragments' 2-second grid, and a DVR window that lists them all.
  static int post(std::string const& point, int index)
  {
    std::string const file = media_->write_file(
      "body-" + point + "-" + std::to_string(index),
      pushed_->init + pushed_->fragments[static_cast<std::size_t>(index)]);
    std::string const query =
      index == 0 ? "?dvr_window_length=600&hls_minimum_fragment_length=2" : "";
    return http_request(point_url(point, "Streams(cam)" + query), "--data-binary @" + file)
      .status;
  }

  // Ends the stream of `point` as an encoder does; the post's status.
  static int end_stream(std::string const& point)
  {
    std::string const file =
      media_->write_file("end-" + point, pushed_->init + trov_test::empty_mfra);
    return http_request(point_url(point, "Streams(cam)"), "--data-binary @" + file).status;
  }

  // The segment URIs of the point's one HLS media playlist.
  static std::vector<std::string> segments(std::string const& point)
  {
    http_answer_t const master = http_request(point_url(point, point + ".m3u8"));
    EXPECT_EQ(master.status, 200) << master.body << httpd_->error_log();
    std::vector<std::string> const media = uris_of(master.body);
    if(media.empty())
      return {};
    http_answer_t const playlist = http_request(point_url(point, media.front()));
    EXPECT_EQ(playlist.status, 200) << playlist.body;
    return uris_of(playlist.body);
  }

  // The fragments the Smooth manifest lists for the video stream.
  static std::size_t smooth_fragments(std::string const& point)
  {
    http_answer_t const manifest = http_request(point_url(point, "Manifest"));
    EXPECT_EQ(manifest.status, 200) << manifest.body;
    std::size_t count = 0;
    std::regex const chunk("<c [^>]*?(r=\"([0-9]+)\")?[^>]*/>");
    for(std::sregex_iterator it(manifest.body.begin(), manifest.body.end(), chunk), end;
        it != end; ++it)
      count += (*it)[2].matched ? std::stoul((*it)[2].str()) : 1;
    return count;
  }

  // Removes every file of `point`, as deleting the point does.
  static void remove_point(std::string const& point)
  {
    std::string const base = live_dir() + "/" + point;
    for(char const* suffix : { ".isml", ".db3", ".db3-wal", ".db3-shm" })
      std::remove((base + suffix).c_str());
    std::filesystem::remove_all(base + ".isml.d");
  }

  static trov_test::live_fragments_t* pushed_;
};

trov_test::live_fragments_t* mod_quillon_live_kept_reader::pushed_ = nullptr;

// Each fragment stored between two reads shows in the next read: the kept
// connection holds no old snapshot. While the stream runs its newest
// fragment may not be listed yet; once the encoder ends it, every one is.
TEST_F(mod_quillon_live_kept_reader, every_new_fragment_shows_in_the_next_read)
{
  std::string const point = "grows";
  ASSERT_EQ(post(point, 0), 200);
  std::size_t before = segments(point).size();
  for(int stored = 2; stored <= 6; ++stored)
  {
    SCOPED_TRACE("fragments stored: " + std::to_string(stored));
    ASSERT_EQ(post(point, stored - 1), 200);
    std::vector<std::string> const listed = segments(point);
    ASSERT_GT(listed.size(), before);
    ASSERT_GE(listed.size(), static_cast<std::size_t>(stored - 1));
    ASSERT_LE(listed.size(), static_cast<std::size_t>(stored));
    EXPECT_GE(smooth_fragments(point), static_cast<std::size_t>(stored - 1));
    http_answer_t const newest = http_request(point_url(point, listed.back()));
    EXPECT_EQ(newest.status, 200) << listed.back() << ": " << newest.body;
    before = listed.size();
  }
  ASSERT_EQ(end_stream(point), 200);
  EXPECT_EQ(segments(point).size(), 6u);
  EXPECT_EQ(smooth_fragments(point), 6u);
}

// Removed and pushed again under the same name, the point is a new file:
// a reader that went on reading the connection kept for the old one would
// list its seven fragments (and serve their media from a file that is gone).
TEST_F(mod_quillon_live_kept_reader, a_point_removed_and_pushed_again_is_read_afresh)
{
  std::string const point = "again";
  for(int i = 0; i != 7; ++i)
    ASSERT_EQ(post(point, i), 200);
  // Several reads, so that the child keeps connections of the old file.
  ASSERT_EQ(end_stream(point), 200);
  for(int i = 0; i != 3; ++i)
    ASSERT_EQ(segments(point).size(), 7u);

  remove_point(point);
  EXPECT_EQ(http_request(point_url(point, "Manifest")).status, 404);
  for(int i = 0; i != 3; ++i)
    ASSERT_EQ(post(point, i), 200);
  ASSERT_EQ(end_stream(point), 200);
  std::vector<std::string> const listed = segments(point);
  ASSERT_EQ(listed.size(), 3u) << httpd_->error_log();
  EXPECT_EQ(smooth_fragments(point), 3u);
  for(std::string const& segment : listed)
  {
    http_answer_t const answer = http_request(point_url(point, segment));
    EXPECT_EQ(answer.status, 200) << segment << ": " << answer.body;
  }
}

// Readers never hold up the writer, nor the writer the readers: four
// readers loop on the playlist and its newest segment while every fragment
// is posted.
TEST_F(mod_quillon_live_kept_reader, ingest_goes_on_while_readers_hit_the_point)
{
  std::string const point = "busy";
  ASSERT_EQ(post(point, 0), 200);
  ASSERT_EQ(post(point, 1), 200);
  std::atomic<bool> done{ false };
  std::atomic<int> reads{ 0 };
  std::vector<std::string> failures[4];
  std::vector<std::thread> readers;
  for(auto& failed : failures)
    readers.emplace_back([&] {
      // At least a few rounds each, however fast the posts go.
      for(int round = 0; !done || round < 3; ++round)
      {
        std::vector<std::string> const listed = segments(point);
        if(listed.empty())
        {
          failed.push_back("empty playlist");
          continue;
        }
        http_answer_t const answer = http_request(point_url(point, listed.back()));
        if(answer.status != 200)
          failed.push_back(listed.back() + ": " + std::to_string(answer.status) + " " +
                           answer.body);
        ++reads;
      }
    });
  std::vector<int> statuses;
  for(int i = 2; i != stored_fragments; ++i)
    statuses.push_back(post(point, i));
  done = true;
  for(std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(end_stream(point), 200);

  for(int status : statuses)
    EXPECT_EQ(status, 200);
  for(auto const& failed : failures)
    EXPECT_TRUE(failed.empty()) << failed.front();
  EXPECT_GE(reads.load(), 12);
  EXPECT_EQ(segments(point).size(), static_cast<std::size_t>(stored_fragments));
  EXPECT_EQ(httpd_->error_log().find("database is locked"), std::string::npos)
    << httpd_->error_log();
}

} // namespace
