// A publishing point's database that the server may not write, through the
// real module in a private httpd while the test, as the encoder, posts
// ffmpeg's fragments one request each. The operator makes the database
// read-only (chmod 444) and writable again: meanwhile a push is refused
// with 503, the server's condition, naming the file relative to the point;
// once the file is writable every push is stored again, whatever SQLite
// made beside the database while it was read-only and in whichever server
// process the push lands (each keeps its own view of those files), and the
// files beside it have the database's mode.
//
// Started as root the test's httpd children run as www-data (see
// httpd_fixture.cpp), for whom the file modes hold; a server running as the
// test's own user is held by them as well.

#include "ingest_test_util.h"
#include "live_push_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;

// The pushed stream: a fragment a second.
constexpr int pushed_fragments = 24;

class mod_quillon_ingest_permission
  : public trov_test::module_suite_t<mod_quillon_ingest_permission>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-ingest-permission");
    made_ = trov_test::make_live_fragments(
      "-f lavfi -i testsrc2=size=160x90:rate=25 -t " + std::to_string(pushed_fragments) +
        " -c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p",
      media_->path() + "/pushed.mp4", pushed_fragments, pushed_, error_);
    if(!made_ || !trov_test::httpd_available())
      return;
    httpd_ = trov_test::new_live_httpd();
    // Four server processes, each with its own readers of a point.
    httpd_->add_config("StartServers 4\nServerLimit 4\nThreadsPerChild 2\n"
                       "MaxRequestWorkers 8\nMinSpareThreads 8\nMaxSpareThreads 8\n"
                       "KeepAlive Off\n");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("sqlite3 -version", "no sqlite3") };
  }

  static std::string live_dir() { return httpd_->document_root() + "/live"; }

  /// Posts fragment `index` in a request of its own into `point` (a path
  /// below /live, without .isml).
  static http_answer_t push(std::string const& point, int index)
  {
    std::string body_name = "body-" + point;
    std::replace(body_name.begin(), body_name.end(), '/', '-');
    std::string const file = media_->write_file(
      body_name, pushed_.init + pushed_.fragments[static_cast<std::size_t>(index)]);
    return http_request(httpd_->url("/live/" + point + ".isml/Streams(cam)"),
                        "--data-binary @" + file);
  }

  /// The Smooth manifest of `point` read as a player does: the readers'
  /// connections to the database.
  static void read_point(std::string const& point)
  {
    http_answer_t const manifest =
      http_request(httpd_->url("/live/" + point + ".isml/Manifest"));
    EXPECT_EQ(manifest.status, 200) << manifest.body;
  }

  /// The permission bits of `path`, or -1 when it is not there.
  static int mode_of(std::string const& path)
  {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? int(status.st_mode & 07777) : -1;
  }

  static inline trov_test::live_fragments_t pushed_;
};

// While its database is read-only a point refuses pushes with 503 naming the
// database (never the server's folders), and readers go on: SQLite makes its
// files beside the database read-only meanwhile. Once the database is
// writable again every push is stored, in whichever server process it lands,
// and those files have the database's mode.
TEST_F(mod_quillon_ingest_permission, a_database_made_read_only_and_writable_again_takes_pushes)
{
  std::string const point = "perm";
  std::string const db = live_dir() + "/" + point + ".db3";
  for(int i = 0; i != 3; ++i)
    ASSERT_EQ(push(point, i).status, 200);
  int const writable = mode_of(db);
  ASSERT_NE(writable, -1);

  ASSERT_EQ(::chmod(db.c_str(), 0444), 0);
  // Readers in every server process.
  for(int i = 0; i != 8; ++i)
    read_point(point);
  http_answer_t const refused = push(point, 3);
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_NE(refused.body.find(point + ".db3"), std::string::npos) << refused.body;
  EXPECT_EQ(refused.body.find(httpd_->document_root()), std::string::npos) << refused.body;
  read_point(point);

  ASSERT_EQ(::chmod(db.c_str(), writable), 0);
  int stored = 0;
  for(int i = 3; i != 23; ++i)
  {
    http_answer_t const answer = push(point, i);
    EXPECT_EQ(answer.status, 200) << "push " << i << ": " << answer.body;
    stored += answer.status == 200 ? 1 : 0;
    read_point(point);
  }
  EXPECT_EQ(stored, 20);
  EXPECT_EQ(trov_test::sqlite(db, "select count(*) from fragments"), "23\n");
  for(char const* side : { "-wal", "-shm" })
  {
    int const mode = mode_of(db + side);
    if(mode != -1)
    {
      EXPECT_EQ(mode, writable) << side;
    }
  }
}

// A file beside the database that the server may neither write nor give the
// database's mode (another user's) refuses pushes with 503 naming that file;
// once it is gone, pushes are stored again.
TEST_F(mod_quillon_ingest_permission, a_side_file_of_another_user_is_named)
{
  if(::geteuid() != 0)
    GTEST_SKIP() << "the server runs as the test's user, who owns every file";
  std::string const point = "foreign";
  std::string const db = live_dir() + "/" + point + ".db3";
  ASSERT_EQ(push(point, 0).status, 200);
  // No connection is left: SQLite removed its files beside the database.
  std::string const shm = db + "-shm";
  ASSERT_EQ(mode_of(shm), -1);
  trov_test::write_bytes(shm, std::vector<uint8_t>());
  ASSERT_EQ(::chmod(shm.c_str(), 0444), 0);

  http_answer_t const refused = push(point, 1);
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_NE(refused.body.find(point + ".db3-shm"), std::string::npos) << refused.body;
  EXPECT_EQ(refused.body.find(httpd_->document_root()), std::string::npos) << refused.body;

  ASSERT_EQ(::unlink(shm.c_str()), 0);
  EXPECT_EQ(push(point, 1).status, 200);
  EXPECT_EQ(trov_test::sqlite(db, "select count(*) from fragments"), "2\n");
}

// A new point in a folder the server may not write cannot get its database:
// the server's condition, answered 503 and told at error, not a point the
// encoder named wrongly (SQLite's "unable to open database file", 404).
// Nothing is made there; once the folder is writable the push is stored.
TEST_F(mod_quillon_ingest_permission, a_new_point_in_a_folder_the_server_may_not_write_is_503)
{
  std::string const folder = live_dir() + "/sealed";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  std::size_t const logged = httpd_->error_log().size();
  http_answer_t const refused = push("sealed/fresh", 0);
  std::string const lines = httpd_->error_log().substr(logged);
  EXPECT_EQ(refused.status, 503) << refused.body;
  EXPECT_NE(refused.body.find("fresh.db3"), std::string::npos) << refused.body;
  EXPECT_EQ(refused.body.find(httpd_->document_root()), std::string::npos) << refused.body;
  EXPECT_NE(lines.find("[quillon:error]"), std::string::npos) << lines;
  std::vector<std::string> made;
  if(DIR* const dir = ::opendir(folder.c_str()))
  {
    while(dirent const* entry = ::readdir(dir))
      if(entry->d_name[0] != '.')
        made.push_back(entry->d_name);
    ::closedir(dir);
  }
  EXPECT_TRUE(made.empty()) << made.front();

  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  EXPECT_EQ(push("sealed/fresh", 0).status, 200);
  EXPECT_EQ(trov_test::sqlite(folder + "/fresh.db3", "select count(*) from fragments"), "1\n");
}

} // namespace
