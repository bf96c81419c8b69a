// What the real module keeps a publishing point safe from, in a private
// httpd with the packaged configuration's locations:
// - the first location quillon.conf suggests (KvxHandleIsm On alone),
//   aliased over a live folder the server's user may write, refuses every
//   write with 403 and writes nothing: pushes, the purge command, DELETE;
//   so do a REST interface location without KvxAllowWrites and a section
//   inside the live location that sets it Off; the packaged live location
//   (KvxAllowWrites On) takes the push;
// - a publishing point's stored files (its .isml.d media folder, its
//   database and the files beside it, the module's temporary files) are
//   refused with 403 in every location the module handles, as static files
//   and as sources of packaging, while ordinary media beside them is
//   still served;
// - so they are where a location hands every request to the module
//   (SetHandler quillon.extensions, with or without KvxHandleIsm), through
//   symbolic links with innocent names in the served tree, and as the
//   sources another server manifest names; ffprobe finds no media in any
//   of those answers, while the point's own outputs are served;
// - an answer to a request that failed on a file names it relative to the
//   request's folder, the error log with its whole path.

#include "ingest_test_util.h"
#include "live/pubpoint_api_smil.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

char const refused_text[] = "Writes are not allowed in this location";

// The first location quillon.conf suggests, comment marks removed, at
// `path` instead of its own.
std::string packaged_first_location(std::string const& path)
{
  std::string block;
  for(std::string const& line :
      trov_test::lines_of(trov_test::read_text_file(trov_test::packaged_config_file())))
  {
    std::size_t const mark = line.find_first_not_of(" \t");
    if(mark == std::string::npos || line[mark] != '#')
      continue;
    std::string text = line.substr(std::min(line.size(), mark + 2));
    if(block.empty() && text.rfind("<Location ", 0) != 0)
      continue;
    if(block.empty())
      text = "<Location \"" + path + "\">";
    block += text + "\n";
    if(text == "</Location>")
      break;
  }
  return block;
}

// Every file and folder below `folder` with its size (0 for folders).
std::map<std::string, std::uintmax_t> tree_of(std::string const& folder)
{
  std::map<std::string, std::uintmax_t> tree;
  for(auto const& entry : std::filesystem::recursive_directory_iterator(folder))
    tree[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  return tree;
}

class mod_quillon_pubpoint_guard : public trov_test::module_suite_t<mod_quillon_pubpoint_guard>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-guard");
    std::string output;
    if(!note_media(trov_test::make_pushed_media(source(), 4, output) &&
                     run_capturing("ffmpeg -nostdin -hide_banner -loglevel error -y -i " +
                                     source() +
                                     " -c copy -movflags frag_keyframe+empty_moov+default_base_moof " +
                                     fragmented(),
                                   output),
                   output))
      return;
    if(!trov_test::httpd_available())
      return;
    httpd_ = trov_test::new_live_httpd();
    std::string const live = httpd_->document_root() + "/live";
    // The first suggested location over the very folder encoders push
    // into, and a REST interface location as it was before writes had to
    // be allowed.
    httpd_->add_config("Alias /open \"" + live + "\"");
    httpd_->add_config(packaged_first_location("/open"));
    httpd_->add_config("Alias /open-api \"" + live + "\"");
    httpd_->add_config("<Location /open-api>\n  KvxHandleApi On\n</Location>");
    // A section inside the live location may close it again.
    httpd_->add_config("<Location /live/closed>\n  KvxAllowWrites Off\n</Location>");
    httpd_->add_config("<Location /live>\n  KvxAllowedRoot \"" + shared_dir() + "\"\n</Location>");
    // Locations that hand every request to the module, without and with
    // packaging below the media files.
    httpd_->add_config("Alias /handled \"" + live + "\"");
    httpd_->add_config("<Location /handled>\n  SetHandler quillon.extensions\n</Location>");
    httpd_->add_config("Alias /handled-ism \"" + live + "\"");
    httpd_->add_config("<Location /handled-ism>\n  SetHandler quillon.extensions\n"
                       "  KvxHandleIsm On\n</Location>");
    write_stored_files();
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("sqlite3 -version", "no sqlite3"),
             trov_test::missing_program("ffprobe -version", "no ffprobe") };
  }

  static std::string source() { return media_->path() + "/source.mp4"; }
  static std::string fragmented() { return media_->path() + "/fragmented.mp4"; }
  static std::string live_dir() { return httpd_->document_root() + "/live"; }
  /// A folder outside the document root that the live location allows
  /// server manifests to name files in.
  static std::string shared_dir() { return media_->path() + "/shared"; }

  // Files as a publishing point stores them, and ordinary media beside
  // them, written before the server starts; the live folder stays
  // writable for the server's user.
  static void write_stored_files()
  {
    std::string const movie = trov_test::read_text_file(source());
    std::string const frag = trov_test::read_text_file(fragmented());
    for(char const* name : { "live/a.isml.d/feed.ismv", "live/e1/a.isml.d/x/feed-3.ismv",
                             "live/plain.ismv" })
      httpd_->write_document(name, frag);
    for(char const* name : { "live/a.isml.d/feed.mp4", "live/plain.mp4" })
      httpd_->write_document(name, movie);
    for(char const* name : { "live/old.db3", "live/old.db3-wal", "live/old.db3-shm",
                             "live/old.db3-journal", "live/live.isml.kvx.3f9a0c1d2b4e5f60",
                             "live/notes.db3.txt" })
      httpd_->write_document(name, "stored bytes\n");
    media_->write_file("shared/.keep", "");
    // Links an operator may make in the served tree to the files of the
    // point "ca" that a test pushes, and server manifests naming them.
    for(auto const& [name, target] :
        { std::pair{ "archive.mp4", "ca.isml.d/cam.ismv" }, std::pair{ "media", "ca.isml.d" },
          std::pair{ "db.bin", "ca.db3" } })
      std::filesystem::create_symlink(target, live_dir() + "/" + name);
    httpd_->write_document("live/thief.ism",
                           trov_test::one_track_manifest("video", "ca.isml.d/cam.ismv", "video",
                                                         "100000"));
    httpd_->write_document("live/thief-link.ism",
                           trov_test::one_track_manifest("video", "archive.mp4", "video",
                                                         "100000"));
    httpd_->write_document("live/shared.ism",
                           trov_test::one_track_manifest("video", (shared_dir() + "/gone.mp4").c_str(),
                                                         "video", "100000"));
    ::chmod(live_dir().c_str(), 0777);
  }

  /// The codec types of the streams ffprobe reads from `url`, one a line.
  static std::string probed_streams(std::string const& url)
  {
    std::string output;
    run_capturing("ffprobe -v quiet -show_entries stream=codec_type -of csv=p=0 '" + url + "'",
                  output);
    std::string types;
    for(std::string const& line : trov_test::lines_of(output))
      if(line == "video" || line == "audio")
        types += line + "\n";
    return types;
  }

  static http_answer_t push(std::string const& location, std::string const& point)
  {
    return http_request(httpd_->url(location + "/" + point + ".isml/Streams(cam)"),
                        "--data-binary @" + fragmented());
  }
};

// The first suggested location lets no one write, however the write is
// asked; the live location beside it, over the same folder, takes pushes.
TEST_F(mod_quillon_pubpoint_guard, writes_are_refused_where_they_are_not_allowed)
{
  http_answer_t const pushed = push("/live", "kept");
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  std::string const db = live_dir() + "/kept.db3";
  std::string const rows = trov_test::sqlite(db, "select count(*) from fragments");
  ASSERT_NE(rows, "0\n");
  std::map<std::string, std::uintmax_t> const before = tree_of(live_dir());

  std::string const body = media_->write_file("small.smil", trov_test::smil_with_head(""));
  struct row_t
  {
    std::string path;
    std::string options;
  } const rows_refused[] = {
    { "/open/anon.isml/Streams(cam)", "--data-binary @" + fragmented() },
    { "/open/anon.isml/Streams(cam)", "-T " + fragmented() },
    { "/open/anon.isml/Events(e1)/Streams(cam)", "--data-binary @" + fragmented() },
    { "/open/anon.isml/cam.ts", "--data-binary @" + fragmented() },
    { "/open/anon.isml/live.mpd", "--data-binary @" + fragmented() },
    { "/open/kept.isml/Streams(cam)", "--data-binary @" + fragmented() },
    { "/open/kept.isml/purge", "-X POST --data-binary ''" },
    { "/open/kept.isml/purge?t=2", "-X POST --data-binary ''" },
    { "/open/kept.isml/Events(e1)/purge", "-X POST --data-binary ''" },
    { "/open/kept.isml/purge", "" },
    { "/open/kept.isml/purge", "-X PUT --data-binary ''" },
    { "/open/kept.isml", "-X DELETE" },
    { "/open/kept.isml/Streams(cam)", "-X DELETE" },
    { "/open-api/anon/anon.isml", "-X POST --data-binary @" + body },
    { "/open-api/anon/anon.isml", "-X PUT --data-binary @" + body },
    { "/open-api/kept/kept.isml", "-X DELETE" },
    { "/live/closed/anon.isml/Streams(cam)", "--data-binary @" + fragmented() },
  };
  for(row_t const& row : rows_refused)
  {
    SCOPED_TRACE(row.path + " " + row.options);
    http_answer_t const answer = http_request(httpd_->url(row.path), row.options);
    EXPECT_EQ(answer.status, 403) << answer.body;
    EXPECT_NE(answer.body.find(refused_text), std::string::npos) << answer.body;
  }
  EXPECT_EQ(tree_of(live_dir()), before);
  EXPECT_EQ(trov_test::sqlite(db, "select count(*) from fragments"), rows);

  // Reading is no write: the same location serves the point.
  http_answer_t const manifest = http_request(httpd_->url("/open/kept.isml/Manifest"));
  EXPECT_EQ(manifest.status, 200) << manifest.body;
  // A method the location does not take stays what it was.
  EXPECT_EQ(http_request(httpd_->url("/open/plain.mp4/plain.m3u8"), "-X DELETE").status, 405);
}

// Everything a publishing point stores is refused in every location the
// module handles, whatever the method, and packaging through it too;
// ordinary media beside it is served.
TEST_F(mod_quillon_pubpoint_guard, stored_files_of_a_publishing_point_are_refused)
{
  ASSERT_EQ(push("/live", "stored").status, 200);
  ASSERT_TRUE(std::filesystem::exists(live_dir() + "/stored.db3"));
  std::string const feed_before = trov_test::read_text_file(live_dir() + "/a.isml.d/feed.ismv");

  char const* const stored[] = {
    "a.isml.d/feed.ismv",
    "a.isml.d/feed.ismv/Manifest",
    "a.isml.d/feed.mp4/feed.m3u8",
    "a.isml.d/feed.mp4/feed.mpd",
    "a.isml.d/",
    "a.isml.d",
    "e1/a.isml.d/x/feed-3.ismv",
    "e1/a.isml.d/x/",
    "stored.db3",
    "stored.db3/Manifest",
    "old.db3",
    "old.db3-wal",
    "old.db3-shm",
    "old.db3-journal",
    "live.isml.kvx.3f9a0c1d2b4e5f60",
  };
  for(char const* location : { "/live/", "/open/", "/open-api/" })
  {
    for(char const* path : stored)
    {
      for(char const* method : { "", "-I", "-X POST --data-binary x", "-T " })
      {
        std::string options = method;
        if(options == "-T ")
          options += fragmented();
        SCOPED_TRACE(location + std::string(path) + " " + options);
        http_answer_t const answer = http_request(httpd_->url(location + std::string(path)), options);
        EXPECT_EQ(answer.status, 403) << answer.body;
      }
    }
  }
  EXPECT_EQ(trov_test::read_text_file(live_dir() + "/a.isml.d/feed.ismv"), feed_before);

  struct served_t
  {
    char const* path;
    std::string bytes;
  } const served[] = {
    { "/live/plain.mp4", trov_test::read_text_file(source()) },
    { "/live/plain.ismv", trov_test::read_text_file(fragmented()) },
    { "/live/notes.db3.txt", "stored bytes\n" },
    { "/open/plain.mp4", trov_test::read_text_file(source()) },
  };
  for(served_t const& row : served)
  {
    SCOPED_TRACE(row.path);
    http_answer_t const answer = http_request(httpd_->url(row.path));
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
    EXPECT_TRUE(answer.body == row.bytes) << answer.body.size() << " bytes";
  }
  http_answer_t const packaged = http_request(httpd_->url("/live/plain.mp4/plain.m3u8"));
  EXPECT_EQ(packaged.status, 200) << packaged.body;
  EXPECT_NE(packaged.body.find("#EXTM3U"), std::string::npos) << packaged.body;
}

// However a request names a point's stored files -- their own path, a
// link in the served tree to the media, to the media folder or to the
// database, another server manifest naming them as its source -- and
// whichever way the location hands requests to the module, the answer is
// 403 with nothing ffprobe reads; the point's own outputs are served.
TEST_F(mod_quillon_pubpoint_guard, stored_files_are_refused_by_the_file_a_request_reaches)
{
  ASSERT_EQ(push("/live", "ca").status, 200);
  std::string const archive = trov_test::point_media_dir(live_dir(), "ca") + "/cam.ismv";
  ASSERT_TRUE(std::filesystem::exists(archive));
  ASSERT_TRUE(std::filesystem::exists(live_dir() + "/ca.db3"));
  // The archive itself is media ffprobe reads: what the rows must not let out.
  ASSERT_NE(probed_streams(archive).find("video"), std::string::npos);

  char const* const refused[] = {
    "ca.isml.d/cam.ismv",
    "ca.isml.d/cam.ismv?file=cam.m3u8",
    "ca.isml.d/cam.ismv?file=Manifest",
    "ca.db3",
    "archive.mp4",
    "archive.mp4?file=archive.m3u8",
    "archive.mp4/archive.m3u8",
    "archive.mp4?file=archive.mpd",
    "media/cam.ismv",
    "media/cam.ismv?file=cam.m3u8",
    "media/cam.ismv/Manifest",
    "media/",
    "db.bin",
    "db.bin?file=Manifest",
    "thief.ism?file=thief.m3u8",
    "thief.ism?file=Manifest",
    "thief-link.ism?file=thief-link.m3u8",
  };
  for(char const* location : { "/live/", "/open/", "/handled/", "/handled-ism/" })
  {
    for(char const* path : refused)
    {
      std::string const url = httpd_->url(location + std::string(path));
      SCOPED_TRACE(url);
      http_answer_t const answer = http_request(url);
      EXPECT_EQ(answer.status, 403) << answer.body.size() << " bytes";
      EXPECT_NE(answer.body.rfind("SQLite format 3", 0), 0u) << "the database came out";
      EXPECT_EQ(probed_streams(url), "") << "the clear archive came out";
    }
  }

  char const* const served[] = {
    "/live/ca.isml/Manifest",
    "/live/ca.isml/ca.m3u8",
    "/open/ca.isml/ca.mpd",
    "/handled/ca.isml?file=Manifest",
    "/handled/ca.isml?file=ca.m3u8",
    "/handled-ism/ca.isml/ca.m3u8",
    "/handled/plain.mp4",
    "/handled-ism/plain.mp4/plain.m3u8",
  };
  for(char const* path : served)
  {
    SCOPED_TRACE(path);
    http_answer_t const answer = http_request(httpd_->url(path));
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
  }
  EXPECT_NE(probed_streams(httpd_->url("/live/ca.isml/ca.m3u8")).find("video"),
            std::string::npos);
}

// A failure on a file is told to the client by the file's name below the
// request's folder (or the document root, or an allowed root), never by
// the server's absolute path; the error log keeps the whole text.
TEST_F(mod_quillon_pubpoint_guard, answers_name_files_without_the_server_folders)
{
  ASSERT_EQ(push("/live", "told").status, 200);
  std::string const root = httpd_->document_root();
  std::string const shared = shared_dir();
  struct row_t
  {
    char const* path;
    int status;
    std::string said;
    std::string logged;
  } const rows[] = {
    // The event's folder is missing: its database cannot be opened.
    { "/live/told.isml/Events(e9)/Manifest", 404, "e9/told.db3: unable to open database file",
      root + "/live/e9/told.db3: unable to open database file" },
    { "/open/told.isml/Events(e9)/told.m3u8", 404, "e9/told.db3: unable to open database file",
      root + "/live/e9/told.db3: unable to open database file" },
    { "/live/missing.mp4/missing.m3u8", 404, "Error statting file missing.mp4 ",
      "Error statting file " + root + "/live/missing.mp4 " },
    // A source in a folder that KvxAllowedRoot allows, gone.
    { "/live/shared.ism/Manifest", 404, "Error statting file gone.mp4 ",
      "Error statting file " + shared + "/gone.mp4 " },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.path);
    http_answer_t const answer = http_request(httpd_->url(row.path));
    EXPECT_EQ(answer.status, row.status) << answer.body;
    EXPECT_NE(answer.body.find(row.said), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find(root), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find(shared), std::string::npos) << answer.body;
    std::string const log = httpd_->error_log();
    EXPECT_NE(log.find(row.logged), std::string::npos) << log;
  }
}

} // namespace
