// Purging a publishing point through the real module: the test, as the
// encoder, posts ffmpeg's 2-second fragments (video and audio) into a
// publishing point with archive segments of 10 s, then POSTs `purge` with
// a range (vbegin, vend) and with a begin alone (t): the sqlite3 shell
// shows the rows of the range gone and the others there, only the files
// of whole segments are removed, and hls.js still plays what is left.
// Requests that cannot purge are answered as the client's mistake.

#include "ingest_test_util.h"
#include "live_push_util.h"
#include "live_test_util.h"
#include "module_test_util.h"
#include "player_util.h"
#include "pushed_live_suite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

// The pushed stream: 20 fragments of 2 s.
constexpr int pushed_fragments = 20;
constexpr int fragment_seconds = 2;

class mod_quillon_purge : public trov_test::pushed_live_suite_t<mod_quillon_purge>
{
protected:
  static void SetUpTestSuite()
  {
    if(make_pushed_fragments("quillon-purge",
                             "-f lavfi -i testsrc2=size=320x180:rate=25"
                             " -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
                               std::to_string(pushed_fragments * fragment_seconds) +
                               " -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50"
                               " -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 64k",
                             pushed_fragments))
      start_live_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("sqlite3 -version", "no sqlite3"),
             trov_test::player_unavailable_reason() };
  }

  static std::string live_dir() { return httpd_->document_root() + "/live"; }
  static std::string database(std::string const& point) { return live_dir() + "/" + point + ".db3"; }

  static std::string point_url(std::string const& point, std::string const& path)
  {
    return httpd_->url("/live/" + point + ".isml/" + path);
  }

  // Posts every fragment, each in its own request, then the end of the
  // stream; the first request creates the point with archive segments.
  static void push(std::string const& point)
  {
    push(point, point + "-cam", "?archiving=true&archive_segment_length=10");
  }

  static void push(std::string const& point, std::string const& stream_id,
                   std::string const& first_query)
  {
    std::string const stream = "Streams(" + stream_id + ")";
    for(int i = 0; i <= pushed_fragments; ++i)
    {
      std::string const body =
        pushed_->init + (i == pushed_fragments ? trov_test::empty_mfra
                                               : pushed_->fragments[static_cast<std::size_t>(i)]);
      std::string const file = media_->write_file("body-" + point, body);
      std::string const query = i == 0 ? first_query : "";
      http_answer_t const answer =
        http_request(point_url(point, stream + query), "--data-binary @" + file);
      ASSERT_EQ(answer.status, 200) << answer.body;
    }
  }

  static http_answer_t purge(std::string const& point, std::string const& query)
  {
    return http_request(point_url(point, "purge" + query), "-X POST --data-binary ''");
  }

  // The sqlite3 shell's count of the point's fragment rows whose time lies
  // in [from, to) seconds.
  static int rows_between(std::string const& point, int from, int to)
  {
    std::string const count = trov_test::sqlite(
      database(point), "select count(*) from fragments f join streams s on s.id=f.stream_id"
                       " where f.time >= " + std::to_string(from) + "*s.timescale and f.time < " +
                         std::to_string(to) + "*s.timescale");
    return std::stoi(count);
  }

  static std::set<std::string> media_files(std::string const& point)
  {
    std::set<std::string> files;
    std::string const folder = trov_test::point_media_dir(live_dir(), point);
    if(!std::filesystem::exists(folder))
      return files;
    for(auto const& entry : std::filesystem::directory_iterator(folder))
    {
      std::string const name = entry.path().filename().string();
      if(name.rfind(point + "-cam", 0) == 0)
        files.insert(name);
    }
    return files;
  }

  static std::map<std::string, int> failing_segments(std::string const& point)
  {
    return trov_test::failing_hls_requests(point_url(point, ""), point + ".m3u8");
  }
};

// Two points side by side, each with a stream named "feed": each keeps its
// media in its own folder, so purging one, or one rolling its archive
// window, never removes what the other stored.
TEST_F(mod_quillon_purge, points_in_one_folder_keep_their_own_files)
{
  push("left", "feed", "?archiving=true&archive_segment_length=10");
  push("right", "feed",
       "?archiving=true&archive_segment_length=10&archive_length=10&dvr_window_length=10");
  EXPECT_EQ(rows_between("right", 0, 20), 0) << "the window did not roll";
  EXPECT_EQ(failing_segments("left"), (std::map<std::string, int>{}));

  http_answer_t const purged = purge("right", "?t=0");
  ASSERT_EQ(purged.status, 200) << purged.body;
  EXPECT_EQ(rows_between("right", 0, 40), 0);
  EXPECT_EQ(failing_segments("left"), (std::map<std::string, int>{}));
  EXPECT_GT(rows_between("left", 0, 40), 2 * pushed_fragments - 2);
}

TEST_F(mod_quillon_purge, purges_ranges_and_whole_segments_and_the_rest_still_plays)
{
  push("kept");
  ASSERT_EQ(media_files("kept"), (std::set<std::string>{"kept-cam.ismv", "kept-cam-1.ismv",
                                                        "kept-cam-2.ismv", "kept-cam-3.ismv"}));
  ASSERT_GT(rows_between("kept", 0, 40), 2 * pushed_fragments - 2);

  // [5 s, 25 s): segment 1 lies wholly inside, 0 and 2 are cut.
  http_answer_t answer = purge("kept", "?vbegin=5&vend=25");
  ASSERT_EQ(answer.status, 200) << answer.body << httpd_->error_log();
  EXPECT_EQ(rows_between("kept", 5, 25), 0);
  EXPECT_GT(rows_between("kept", 0, 5), 0);
  EXPECT_GT(rows_between("kept", 25, 40), 0);
  EXPECT_EQ(media_files("kept"),
            (std::set<std::string>{"kept-cam.ismv", "kept-cam-2.ismv", "kept-cam-3.ismv"}));

  // A begin alone keeps 20 s before the end of the 40-s stream: [0, 20)
  // goes, and with it segment 0, whose last rows stood before 5 s.
  answer = purge("kept", "?t=20");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(rows_between("kept", 0, 25), 0);
  EXPECT_GT(rows_between("kept", 25, 40), 0);
  EXPECT_EQ(media_files("kept"), (std::set<std::string>{"kept-cam-2.ismv", "kept-cam-3.ismv"}));

  // What is left, 26 s to 40 s, still plays.
  trov_test::play_options_t options;
  options.live = true; // its media time starts at 26 s
  options.target_seconds = 6;
  trov_test::play_result_t const played = trov_test::play_in_browser(
    *httpd_, point_url("kept", "kept.m3u8"), trov_test::player_kind_t::hls, options);
  EXPECT_TRUE(trov_test::played_as(played, trov_test::expected_playback_t().no_failed_requests()));
}

// Requests that purge nothing: a missing time, an end alone or before its
// begin, a begin longer than the stream, an unknown publishing point.
TEST_F(mod_quillon_purge, refuses_what_it_cannot_purge)
{
  push("whole");
  struct row_t
  {
    char const* point;
    char const* query;
    int status;
  };
  row_t const rows[] = {
    {"whole", "", 400},
    {"whole", "?vend=10", 400},
    {"whole", "?vbegin=20&vend=10", 400},
    {"whole", "?t=41", 404},
    {"absent", "?vbegin=0", 404},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(std::string(row.point) + row.query);
    http_answer_t const answer = purge(row.point, row.query);
    EXPECT_EQ(answer.status, row.status) << answer.body;
  }
  EXPECT_GT(rows_between("whole", 0, 40), 2 * pushed_fragments - 2);
  EXPECT_EQ(media_files("whole").size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(database("absent")));
}

} // namespace
