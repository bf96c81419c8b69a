// Kept answers of a live publishing point, through the real module with a
// single httpd child (so that a second request meets what the first kept):
// each manifest and playlist is asked twice, so that the child keeps it,
// then the point changes and the next answer must show the change at once:
// - a fragment stored in between is listed;
// - the end of the stream shows (the playlist's EXT-X-ENDLIST);
// - a purge drops what it purged, and a purged segment is not found;
// - a request with other options gets its own answer, never another's;
// - so does one under other settings of the server (its time service).

#include "module_test_util.h"
#include "one_child_live_suite.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;
using trov_test::uris_of;

class mod_quillon_live_kept_answer
  : public trov_test::one_child_live_suite_t<mod_quillon_live_kept_answer>
{
protected:
  // A request that says "X-Clock: service" has its MPDs name a time
  // service: the same URL, another setting.
  static void SetUpTestSuite()
  {
    set_up_live_suite("quillon-live-answer",
                      "<If \"%{HTTP:X-Clock} == 'service'\">\n"
                      "  KvxUtcTimingUrl http://time.test/now?iso\n</If>\n");
  }

  // Asks the same thing twice, so that the second answer is the one the
  // child kept (a single child answers both); the two must agree.
  static http_answer_t ask_twice(std::string const& url)
  {
    http_answer_t const first = http_request(url);
    http_answer_t const again = http_request(url);
    EXPECT_EQ(again.status, first.status) << url;
    EXPECT_EQ(again.body, first.body) << url;
    return again;
  }

  // Purges the fragments of `point` from 0 to `seconds` (the real command).
  static int purge(std::string const& point, int seconds)
  {
    return http_request(point_url(point, "purge?vbegin=0&vend=" + std::to_string(seconds)),
                        "-X POST")
      .status;
  }
};

std::size_t count_segments(http_answer_t const& playlist)
{
  return uris_of(playlist.body).size();
}

// Each fragment stored between two reads shows in the next one, in the
// HLS media playlist and the Smooth manifest alike, although the earlier
// answer was kept.
TEST_F(mod_quillon_live_kept_answer, a_kept_answer_grows_with_the_next_fragment)
{
  std::string const point = "grows";
  ASSERT_EQ(post(point, 0), 200);
  ASSERT_EQ(post(point, 1), 200);
  std::size_t listed = count_segments(media_playlist(point));
  std::size_t chunks = count_chunks(ask_twice(point_url(point, "Manifest")).body);
  for(int stored = 3; stored <= 6; ++stored)
  {
    SCOPED_TRACE("fragments stored: " + std::to_string(stored));
    // Kept now: asked twice with nothing stored in between.
    ASSERT_EQ(count_segments(media_playlist(point)), listed);
    ASSERT_EQ(post(point, stored - 1), 200);
    std::size_t const now_listed = count_segments(media_playlist(point));
    EXPECT_EQ(now_listed, listed + 1);
    std::size_t const now_chunks = count_chunks(ask_twice(point_url(point, "Manifest")).body);
    EXPECT_EQ(now_chunks, chunks + 1);
    listed = now_listed;
    chunks = now_chunks;
  }
}

// The encoder's end of the stream shows in the very next playlist.
TEST_F(mod_quillon_live_kept_answer, the_end_of_the_stream_shows_at_once)
{
  std::string const point = "ends";
  for(int i = 0; i != 4; ++i)
    ASSERT_EQ(post(point, i), 200);
  (void)media_playlist(point);
  http_answer_t const running = media_playlist(point);
  ASSERT_EQ(running.status, 200);
  ASSERT_EQ(running.body.find("#EXT-X-ENDLIST"), std::string::npos) << running.body;
  std::string const manifest = ask_twice(point_url(point, "Manifest")).body;

  ASSERT_EQ(end_stream(point), 200);
  http_answer_t const ended = media_playlist(point);
  EXPECT_NE(ended.body.find("#EXT-X-ENDLIST"), std::string::npos) << ended.body;
  EXPECT_EQ(count_segments(ended), 4u);
  EXPECT_NE(http_request(point_url(point, "Manifest")).body, manifest);
}

// A purge shows in the next answer: the purged fragments are no longer
// listed, and their segments are not found at once, while the others are
// served.
TEST_F(mod_quillon_live_kept_answer, a_purge_shows_at_once)
{
  std::string const point = "purged";
  for(int i = 0; i != 6; ++i)
    ASSERT_EQ(post(point, i), 200);
  ASSERT_EQ(end_stream(point), 200);
  (void)media_playlist(point);
  http_answer_t const before = media_playlist(point);
  std::vector<std::string> const segments = uris_of(before.body);
  ASSERT_EQ(segments.size(), 6u) << before.body;
  std::size_t const chunks = count_chunks(ask_twice(point_url(point, "Manifest")).body);
  ASSERT_EQ(chunks, 6u);
  // Each segment asked twice: whatever a child keeps of a segment is kept.
  for(std::string const& segment : segments)
  {
    ASSERT_EQ(http_request(point_url(point, segment)).status, 200) << segment;
    ASSERT_EQ(http_request(point_url(point, segment)).status, 200) << segment;
  }

  ASSERT_EQ(purge(point, 4), 200) << httpd_->error_log();
  http_answer_t const after = media_playlist(point);
  EXPECT_EQ(count_segments(after), 4u) << after.body;
  EXPECT_EQ(count_chunks(http_request(point_url(point, "Manifest")).body), 4u);
  for(std::size_t i = 0; i != segments.size(); ++i)
  {
    SCOPED_TRACE(segments[i]);
    EXPECT_EQ(http_request(point_url(point, segments[i])).status, i < 2 ? 404 : 200);
  }
}

// The options of a request are part of what was kept: asked in turns, the
// manifest from a later begin and the whole one each stay their own.
TEST_F(mod_quillon_live_kept_answer, query_options_stay_with_their_request)
{
  std::string const point = "options";
  for(int i = 0; i != 6; ++i)
    ASSERT_EQ(post(point, i), 200);
  ASSERT_EQ(end_stream(point), 200);
  std::string const whole_url = point_url(point, "Manifest");
  std::string const later_url = point_url(point, "Manifest?vbegin=6");
  std::string const whole = ask_twice(whole_url).body;
  std::string const later = ask_twice(later_url).body;
  ASSERT_EQ(count_chunks(whole), 6u) << whole;
  ASSERT_LT(count_chunks(later), 6u) << later;
  ASSERT_GT(count_chunks(later), 0u) << later;
  for(int round = 0; round != 2; ++round)
  {
    EXPECT_EQ(http_request(whole_url).body, whole);
    EXPECT_EQ(http_request(later_url).body, later);
  }
  std::size_t const listed = count_segments(media_playlist(point));
  std::size_t const later_listed = count_segments(media_playlist(point, "?vbegin=6"));
  EXPECT_EQ(listed, 6u);
  EXPECT_LT(later_listed, listed);
  EXPECT_EQ(count_segments(media_playlist(point)), listed);
}

// The settings of the server are part of what was kept: the MPD of a
// location that names a time service and that of one that does not, asked
// in turns, each keep their own UTCTiming.
TEST_F(mod_quillon_live_kept_answer, server_settings_stay_with_their_request)
{
  std::string const point = "clocked";
  for(int i = 0; i != 3; ++i)
    ASSERT_EQ(post(point, i), 200);
  std::string const url = point_url(point, point + ".mpd");
  std::string const service = "http://time.test/now?iso";
  for(int round = 0; round != 2; ++round)
  {
    SCOPED_TRACE(round);
    http_answer_t const own = http_request(url);
    ASSERT_EQ(own.status, 200) << own.body;
    EXPECT_NE(own.body.find("<UTCTiming"), std::string::npos) << own.body;
    EXPECT_EQ(own.body.find(service), std::string::npos) << own.body;
    http_answer_t const named = http_request(url, "-H 'X-Clock: service'");
    ASSERT_EQ(named.status, 200) << named.body;
    EXPECT_NE(named.body.find("<UTCTiming"), std::string::npos) << named.body;
    EXPECT_NE(named.body.find(service), std::string::npos) << named.body;
  }
}

} // namespace
