// Live readers of one httpd child, which keeps its database connections
// between requests, through the real module while the test, as the
// encoder, posts ffmpeg's fragments one request each:
// - the playlist and the Smooth manifest grow with every fragment stored
//   between two requests, and the newest segment answers;
// - a point whose files are removed and then pushed again under the same
//   name is read afresh: its new, shorter timeline, never the old one;
// - ingest goes on while many readers hit the point: every post and every
//   read answers, none with a 5xx (a locked database).

#include "module_test_util.h"
#include "one_child_live_suite.h"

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

class mod_quillon_live_kept_reader
  : public trov_test::one_child_live_suite_t<mod_quillon_live_kept_reader>
{
protected:
  static void SetUpTestSuite() { set_up_live_suite("quillon-live-kept"); }

  // The fragments the Smooth manifest lists for the video stream.
  static std::size_t smooth_fragments(std::string const& point)
  {
    http_answer_t const manifest = http_request(point_url(point, "Manifest"));
    EXPECT_EQ(manifest.status, 200) << manifest.body;
    return count_chunks(manifest.body);
  }

  // Removes every file of `point`, as deleting the point does.
  static void remove_point(std::string const& point)
  {
    std::string const base = live_dir() + "/" + point;
    for(char const* suffix : { ".isml", ".db3", ".db3-wal", ".db3-shm" })
      std::remove((base + suffix).c_str());
    std::filesystem::remove_all(base + ".isml.d");
  }
};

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
