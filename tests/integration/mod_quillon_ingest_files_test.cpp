// What a push may write: each publishing point's media lies in a folder of
// its own, and a stream id that would name anything but that point's media
// (another point's manifest or database, a playlist, a name too long for
// the file system) is refused before anything is written. Points stored
// before that layout keep being served from where their files lie.

#include "ingest_test_util.h"
#include "live_test_util.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

class mod_quillon_ingest_files : public trov_test::module_suite_t<mod_quillon_ingest_files>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_pushed_source("quillon-ingest-files", 4))
      return;
    std::string output;
    if(!note_media(trov_test::make_with_ffmpeg(
                     "-i " + source() +
                       " -c copy -movflags frag_keyframe+empty_moov+default_base_moof+skip_trailer",
                     fragmented(), output),
                   output))
      return;
    if(!make_live_server())
      return;
    // Escaped slashes reach the module, which reads them in stream ids.
    httpd_->add_config("AllowEncodedSlashes NoDecode");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("sqlite3 -version", "no sqlite3") };
  }

  static std::string fragmented() { return media_->path() + "/fragmented.mp4"; }
  static std::string live_dir() { return httpd_->document_root() + "/live"; }

  static http_answer_t push(std::string const& path)
  {
    return http_request(httpd_->url("/live/" + path), "--data-binary @" + fragmented());
  }

  // Every file below the live folder, by its path there.
  static std::set<std::string> live_files()
  {
    std::set<std::string> files;
    for(auto const& entry : std::filesystem::recursive_directory_iterator(live_dir()))
      files.insert(std::filesystem::relative(entry.path(), live_dir()).string());
    return files;
  }

  static std::map<std::string, int> failing_segments(std::string const& point)
  {
    return trov_test::failing_hls_requests(httpd_->url("/live/" + point + ".isml/"),
                                           point + ".m3u8");
  }
};

// A point's media go into <point>.isml.d beside its manifest.
TEST_F(mod_quillon_ingest_files, a_point_keeps_its_media_in_its_own_folder)
{
  http_answer_t const answer = push("own.isml/Streams(cam)");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_TRUE(std::filesystem::exists(trov_test::point_media_dir(live_dir(), "own") + "/cam.ismv"));
  EXPECT_FALSE(std::filesystem::exists(live_dir() + "/cam.ismv"));
  EXPECT_EQ(failing_segments("own"), (std::map<std::string, int>{}));
}

// Stream and event ids that would write anything but the point's own media
// are the client's mistake, and nothing at all is written for them.
TEST_F(mod_quillon_ingest_files, ids_naming_other_files_are_refused_before_anything_is_written)
{
  ASSERT_EQ(push("target.isml/Streams(cam)").status, 200);
  std::string const manifest = trov_test::read_text_file(live_dir() + "/target.isml");
  std::set<std::string> const before = live_files();
  std::string const long_name(400, 'n');
  for(std::string const& path : std::vector<std::string>{
        "x.isml/Streams(target.isml)", "x.isml/Streams(target.db3)",
        "x.isml/Streams(TARGET.ISML)", "x.isml/Streams(target.db3-wal)",
        "x.isml/Streams(a.m3u8)", "x.isml/Streams(keys.cpix)",
        "x.isml/Streams(target.isml.d%2Fcam.ismv)", "x.isml/Streams(cam.isml.kvx.0123)",
        "x.isml/Events(target.isml.d)/Streams(cam)", "x.isml/Streams(" + long_name + ")",
        "x.isml/Streams(" + std::string(120, 'a') + "%2F" + std::string(120, 'b') + "%2F" +
          std::string(120, 'c') + "%2F" + std::string(120, 'd') + "%2F" +
          std::string(120, 'e') + ")" })
  {
    SCOPED_TRACE(path.substr(0, 80));
    http_answer_t const answer = push(path);
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(live_files(), before);
  }
  EXPECT_EQ(trov_test::read_text_file(live_dir() + "/target.isml"), manifest);
  EXPECT_EQ(failing_segments("target"), (std::map<std::string, int>{}));
}

// A point whose database was made before each point had its own folder
// (user_version 0) keeps its files beside the manifest: it is read there
// and further pushes append there.
TEST_F(mod_quillon_ingest_files, a_point_stored_beside_its_manifest_is_still_served)
{
  ASSERT_EQ(push("old.isml/Streams(cam)").status, 200);
  std::string const folder = trov_test::point_media_dir(live_dir(), "old");
  std::filesystem::rename(folder + "/cam.ismv", live_dir() + "/cam.ismv");
  std::filesystem::remove(folder);
  trov_test::sqlite_answer_t const set =
    trov_test::sqlite_run(live_dir() + "/old.db3", "pragma user_version=0", false);
  ASSERT_TRUE(set.ok) << set.output;
  EXPECT_EQ(failing_segments("old"), (std::map<std::string, int>{}));

  auto const size = std::filesystem::file_size(live_dir() + "/cam.ismv");
  ASSERT_EQ(push("old.isml/Streams(cam)").status, 200);
  EXPECT_EQ(std::filesystem::file_size(live_dir() + "/cam.ismv"), size)
    << "the same fragments again are not stored twice";
  EXPECT_FALSE(std::filesystem::exists(folder));
}

} // namespace
