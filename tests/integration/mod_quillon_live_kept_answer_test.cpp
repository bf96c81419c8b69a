// Kept answers of a live publishing point, through the real module with a
// single httpd child (so that a second request meets what the first kept):
// each manifest and playlist is asked twice, so that the child keeps it,
// then the point changes and the next answer must show the change at once:
// - a fragment stored in between is listed (the MPD's too, asked again
//   within the second the child keeps it);
// - the time a kept MPD tells (its direct UTCTiming) is that of its sending;
// - the end of the stream shows (the playlist's EXT-X-ENDLIST);
// - a purge drops what it purged, and a purged segment is not found;
// - a point that ended and takes a new push (it restarts) lists it at once,
//   although its answers were kept well past the second of a running one's;
// - a request with other options gets its own answer, never another's;
// - so does one under other settings of the server (its time service).

#include "module_test_util.h"
#include "one_child_live_suite.h"
#include "support/json.h"
#include "support/peers.h"

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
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

// The segments mpd-parser lists in each Representation of `mpd`, written
// to `file` to be read.
std::vector<std::size_t> count_mpd_segments(trov_test::temp_folder_t& folder,
                                            std::string const& name, std::string const& mpd)
{
  std::string const file = folder.write_file(name, mpd);
  boost::property_tree::ptree const parsed = trov_test::parse_json(trov_test::run_command(
    "node '" + std::string(QUILLON_TEST_TOOLS_DIR) + "/mpd_parse.mjs' '" + file + "'"));
  std::vector<std::size_t> counts;
  for(auto const& playlist : parsed.get_child("playlists"))
    counts.push_back(playlist.second.get_child("segments").size());
  return counts;
}

// The time a dynamic MPD tells in its direct UTCTiming, microseconds since
// 1970; `body` with that time taken out.
struct told_time_t
{
  int64_t us = -1;
  std::string rest;
};

told_time_t told_time(std::string const& body)
{
  static std::regex const timing(
    "(<UTCTiming\\s+schemeIdUri=\"urn:mpeg:dash:utc:direct:2014\"\\s+value=\")"
    "([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(\\.([0-9]{6}))?Z\"");
  std::smatch match;
  told_time_t told;
  if(!std::regex_search(body, match, timing))
    return told;
  std::tm calendar{};
  calendar.tm_year = std::stoi(match[2].str()) - 1900;
  calendar.tm_mon = std::stoi(match[3].str()) - 1;
  calendar.tm_mday = std::stoi(match[4].str());
  calendar.tm_hour = std::stoi(match[5].str());
  calendar.tm_min = std::stoi(match[6].str());
  calendar.tm_sec = std::stoi(match[7].str());
  told.us = int64_t(timegm(&calendar)) * 1000000 +
            (match[9].matched ? std::stoll(match[9].str()) : 0);
  told.rest = match.prefix().str() + match[1].str() + match.suffix().str();
  return told;
}

int64_t now_us()
{
  return std::chrono::duration_cast<std::chrono::microseconds>(
           std::chrono::system_clock::now().time_since_epoch())
    .count();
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

// A live point's MPD is kept for up to a second while nothing is stored:
// a fragment stored within that second is listed by the very next MPD.
// The encoder's one request stays open, as a real encoder's does, so that
// the fragment changes nothing but the point's database (each request of
// its own would announce the stream again and rewrite the server manifest).
TEST_F(mod_quillon_live_kept_answer, a_kept_mpd_lists_the_next_fragment_at_once)
{
  std::string const unavailable = trov_test::mpd_parser_unavailable_reason();
  if(!unavailable.empty())
    GTEST_SKIP() << unavailable;
  std::string const point = "mpd-grows";
  std::string const db = live_dir() + "/" + point + ".db3";
  trov_test::open_push_t encoder(
    point_url(point, "Streams(cam)?dvr_window_length=600&hls_minimum_fragment_length=2"),
    media_->path() + "/mpd-grows-status");
  ASSERT_TRUE(encoder.started());
  encoder.send(pushed_->init);
  encoder.send(pushed_->fragments[0]);
  encoder.send(pushed_->fragments[1]);
  ASSERT_EQ(trov_test::wait_for_fragments(db, 2), 2);
  std::string const url = point_url(point, point + ".mpd");
  std::vector<std::string> bodies;
  // Each round: the MPD made and kept, asked again (the kept one), then
  // one more fragment stored and the MPD asked at once, well within the
  // second it is kept for.
  for(int stored = 3; stored <= 5; ++stored)
  {
    http_answer_t const made = http_request(url);
    http_answer_t const kept = http_request(url);
    encoder.send(pushed_->fragments[static_cast<std::size_t>(stored - 1)]);
    ASSERT_EQ(trov_test::wait_for_fragments(db, stored), stored);
    http_answer_t const grown = http_request(url);
    ASSERT_EQ(made.status, 200) << made.body;
    ASSERT_EQ(kept.status, 200) << kept.body;
    ASSERT_EQ(grown.status, 200) << grown.body;
    EXPECT_EQ(told_time(kept.body).rest, told_time(made.body).rest);
    bodies.push_back(kept.body);
    bodies.push_back(grown.body);
  }
  encoder.send(trov_test::empty_mfra);
  EXPECT_EQ(encoder.finish(), "200");
  for(std::size_t i = 0; i != bodies.size(); i += 2)
  {
    SCOPED_TRACE("round " + std::to_string(i / 2));
    std::vector<std::size_t> const before =
      count_mpd_segments(*media_, "kept-" + std::to_string(i) + ".mpd", bodies[i]);
    std::vector<std::size_t> const after =
      count_mpd_segments(*media_, "grown-" + std::to_string(i) + ".mpd", bodies[i + 1]);
    ASSERT_EQ(before.size(), 1u) << bodies[i];
    ASSERT_EQ(after.size(), 1u) << bodies[i + 1];
    EXPECT_EQ(after[0], before[0] + 1) << bodies[i] << "\n----\n" << bodies[i + 1];
  }
}

// The time a kept MPD tells players is the time it is sent, not the time
// it was made; the rest of it is the same bytes, and its tag follows them.
TEST_F(mod_quillon_live_kept_answer, a_kept_mpd_tells_the_time_of_its_sending)
{
  std::string const point = "mpd-clock";
  for(int i = 0; i != 3; ++i)
    ASSERT_EQ(post(point, i), 200);
  std::string const url = point_url(point, point + ".mpd");
  http_answer_t const made = http_request(url);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int64_t const asked = now_us();
  http_answer_t const kept = http_request(url);
  int64_t const answered = now_us();
  ASSERT_EQ(made.status, 200) << made.body;
  ASSERT_EQ(kept.status, 200) << kept.body;
  told_time_t const first = told_time(made.body);
  told_time_t const again = told_time(kept.body);
  ASSERT_GE(first.us, 0) << made.body;
  ASSERT_GE(again.us, 0) << kept.body;
  EXPECT_GE(again.us, asked);
  EXPECT_LE(again.us, answered);
  EXPECT_EQ(again.rest, first.rest);
  EXPECT_NE(kept.header("etag"), made.header("etag"));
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

// An ended point's answers stay kept until the next commit, past the
// second a running point's last: a new push into the point, which restarts
// it, shows in the very next playlist and manifest (live again, the
// manifest holds its newest fragment back for the look-ahead).
TEST_F(mod_quillon_live_kept_answer, a_restarted_point_shows_at_once_after_its_end)
{
  std::string const point = "restarted";
  auto const push = [&point](int index) {
    std::string const file = media_->write_file(
      "body-" + point + "-" + std::to_string(index),
      pushed_->init + pushed_->fragments[static_cast<std::size_t>(index)]);
    return http_request(point_url(point, "Streams(cam)?dvr_window_length=600"
                                         "&hls_minimum_fragment_length=2"
                                         "&restart_on_encoder_reconnect=true"),
                        "--data-binary @" + file)
      .status;
  };
  for(int i = 0; i != 3; ++i)
    ASSERT_EQ(push(i), 200);
  ASSERT_EQ(end_stream(point), 200);
  http_answer_t const ended = media_playlist(point);
  ASSERT_NE(ended.body.find("#EXT-X-ENDLIST"), std::string::npos) << ended.body;
  ASSERT_EQ(count_segments(ended), 3u);
  (void)media_playlist(point);
  ASSERT_EQ(count_chunks(ask_twice(point_url(point, "Manifest")).body), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(media_playlist(point).body, ended.body);

  ASSERT_EQ(push(3), 200) << httpd_->error_log();
  http_answer_t const restarted = media_playlist(point);
  EXPECT_EQ(restarted.body.find("#EXT-X-ENDLIST"), std::string::npos) << restarted.body;
  EXPECT_EQ(count_segments(restarted), 4u) << restarted.body;
  // Live again: the manifest no longer describes a finished presentation.
  std::string const manifest = http_request(point_url(point, "Manifest")).body;
  EXPECT_NE(manifest.find("IsLive=\"TRUE\""), std::string::npos) << manifest;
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
