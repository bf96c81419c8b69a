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
// - a point's server manifest and any other document with keys (a CPIX
//   document, a key file) reached through a link with another name is
//   refused in every location kind (live, read-only, with Options +Indexes,
//   a plain packaging one, SetHandler), GET and HEAD, as the manifest is;
// - a link swapped between a harmless file and a point's archive while
//   clients read it never lets an archive byte out, by httpd's static road
//   or the module's own;
// - a push or a REST create that a link would carry into a folder where
//   writes are off is refused and writes nothing there;
// - an answer to a request that failed on a file names it relative to the
//   request's folder, the error log with its whole path.

#include "ingest_test_util.h"
#include "live/pubpoint_api_smil.h"
#include "module_suite.h"
#include "module_test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

char const refused_text[] = "Writes are not allowed in this location";

// The content key of the point "gp" in its manifest, and what must never
// come out of any answer: the key's own hex.
char const point_key[] = "10203040506070809000A0B0C0D0E0F0:3A2B4C5D6E7F8091A2B3C4D5E6F708F9";
char const key_hex[] = "3A2B4C5D6E7F8091A2B3C4D5E6F708F9";

// One GET over a fresh HTTP/1.0 connection to 127.0.0.1:`port`: its status
// (0 when no answer came) and body. Far quicker than a curl process, so
// that thousands of answers meet a link being swapped.
std::pair<int, std::string> raw_get(uint16_t port, std::string const& path)
{
  int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if(fd < 0)
    return { 0, "" };
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
  {
    std::string const request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if(::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
       static_cast<ssize_t>(request.size()))
    {
      char buffer[65536];
      ssize_t got;
      while((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  int status = 0;
  std::size_t const end = answer.find("\r\n\r\n");
  if(end == std::string::npos || std::sscanf(answer.c_str(), "HTTP/%*s %d", &status) != 1)
    return { 0, answer };
  return { status, answer.substr(end + 4) };
}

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
    if(!make_pushed_source("quillon-guard", 4))
      return;
    std::string output;
    if(!note_media(trov_test::make_with_ffmpeg(
                     "-i " + source() + " -c copy -movflags frag_keyframe+empty_moov+default_base_moof",
                     fragmented(), output),
                   output))
      return;
    // A movie of its own, so that no answer of it holds an archive's bytes.
    if(!note_media(trov_test::make_with_ffmpeg("-f lavfi -i color=c=blue:size=64x36:rate=10 -t 1"
                                               " -c:v libx264 -preset veryfast -pix_fmt yuv420p",
                                               harmless(), output),
                   output))
      return;
    if(!make_live_server({ "sealed" }))
      return;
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
    // A packaging location over another folder, one over the live folder
    // that lists folders, a REST interface that may write, and a folder
    // where writes are off that links in the live folder lead into.
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    httpd_->add_config("Alias /indexed \"" + live + "\"");
    httpd_->add_config("<Location /indexed>\n  KvxHandleIsm On\n  Options +Indexes\n</Location>");
    httpd_->add_config("Alias /live-api \"" + live + "\"");
    httpd_->add_config("<Location /live-api>\n  KvxHandleApi On\n  KvxAllowWrites On\n</Location>");
    httpd_->add_config("Alias /sealed \"" + sealed_dir() + "\"");
    httpd_->add_config("<Location /sealed>\n  KvxHandleIsm On\n</Location>");
    write_stored_files();
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("sqlite3 -version", "no sqlite3"),
             trov_test::missing_program("ffprobe -version", "no ffprobe") };
  }

  static std::string fragmented() { return media_->path() + "/fragmented.mp4"; }
  static std::string live_dir() { return httpd_->document_root() + "/live"; }
  /// A folder served where writes are off.
  static std::string sealed_dir() { return httpd_->document_root() + "/sealed"; }
  static std::string harmless() { return media_->path() + "/harmless.mp4"; }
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
    // A point's manifest with its content key, key documents beside it,
    // and links with other names to each, in its folder and in another
    // location's.
    httpd_->write_document("live/gp/gp.isml",
                           trov_test::smil_with_head(
                             "    <meta name=\"key\" content=\"" + std::string(point_key) + "\"/>\n"));
    httpd_->write_document("live/gp/keys.cpix", "<cpix:CPIX>" + std::string(key_hex) + "</cpix:CPIX>\n");
    httpd_->write_document("live/gp/k.key", std::string(key_hex) + "\n");
    for(auto const& [name, target] :
        { std::pair{ "live/gp/key.txt", "gp.isml" }, std::pair{ "live/gp/doc.xml", "keys.cpix" },
          std::pair{ "live/gp/content.bin", "k.key" },
          std::pair{ "vod/gp.isml.txt", "../live/gp/gp.isml" } })
    {
      if(name == std::string("vod/gp.isml.txt"))
        httpd_->write_document("vod/.keep", "");
      std::filesystem::create_symlink(target, httpd_->document_root() + "/" + name);
    }
    httpd_->write_document("live/harmless.mp4", trov_test::read_text_file(harmless()));
    // Links that carry writes into the sealed folder: a folder, an event's
    // folder, a point's media folder.
    for(char const* name : { "into", "md.isml.d" })
      std::filesystem::create_symlink("../sealed", live_dir() + "/" + name);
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

// A document with keys reached through a link with another name -- the
// point's own manifest, a CPIX document, a key file; from the point's
// folder or from another location's -- is refused as the manifest is
// refused when asked for itself, by GET and HEAD, in a live location, a
// read-only one, one with Options +Indexes, a packaging one and where
// every request goes to the module; its key never comes out.
TEST_F(mod_quillon_pubpoint_guard, documents_with_keys_are_refused_through_links)
{
  http_answer_t const direct = http_request(httpd_->url("/live/gp/gp.isml"));
  ASSERT_EQ(direct.status, 403) << direct.body;
  ASSERT_EQ(direct.body.find(key_hex), std::string::npos) << direct.body;
  // What the links lead to holds the key.
  ASSERT_NE(trov_test::read_text_file(live_dir() + "/gp/key.txt").find(key_hex),
            std::string::npos);

  std::vector<std::string> paths = { "/vod/gp.isml.txt" };
  for(char const* location : { "/live", "/open", "/indexed", "/handled", "/handled-ism" })
    for(char const* link : { "/gp/key.txt", "/gp/doc.xml", "/gp/content.bin" })
      paths.push_back(location + std::string(link));
  for(std::string const& path : paths)
  {
    for(char const* method : { "", "-I" })
    {
      SCOPED_TRACE(path + " " + method);
      http_answer_t const answer = http_request(httpd_->url(path), method);
      EXPECT_EQ(answer.status, direct.status) << answer.body;
      EXPECT_EQ(answer.body.find(key_hex), std::string::npos) << answer.body;
    }
  }
  // A folder's listing names the links; ordinary files beside them are
  // served on every road.
  http_answer_t const listing = http_request(httpd_->url("/indexed/gp/"));
  EXPECT_EQ(listing.body.find(key_hex), std::string::npos) << listing.body;
  for(char const* path : { "/indexed/harmless.mp4", "/live/harmless.mp4", "/handled/harmless.mp4" })
  {
    SCOPED_TRACE(path);
    http_answer_t const answer = http_request(httpd_->url(path));
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
  }
  // A static file there is still answered as httpd answers one: its
  // length, a range, a condition on its entity tag.
  std::string const movie = trov_test::read_text_file(harmless());
  http_answer_t const whole = http_request(httpd_->url("/live/harmless.mp4"));
  EXPECT_TRUE(whole.body == movie) << whole.body.size() << " bytes";
  EXPECT_EQ(whole.header("content-length"), std::to_string(movie.size()));
  ASSERT_FALSE(whole.header("etag").empty());
  http_answer_t const range = http_request(httpd_->url("/live/harmless.mp4"), "-r 10-109");
  EXPECT_EQ(range.status, 206);
  EXPECT_TRUE(range.body == movie.substr(10, 100)) << range.body.size() << " bytes";
  http_answer_t const unchanged = http_request(
    httpd_->url("/live/harmless.mp4"), "-H 'If-None-Match: " + whole.header("etag") + "'");
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");
}

// A link flipped, thousands of times, between a harmless movie and a
// point's archive while clients read it by httpd's static road and by the
// module's own (the file whole, a progressive MP4 of it): each answer is
// the harmless movie or a refusal, never an archive byte.
TEST_F(mod_quillon_pubpoint_guard, a_link_swapped_while_it_is_read_never_reaches_the_archive)
{
  ASSERT_EQ(push("/live", "swp").status, 200);
  std::string const archive_path = trov_test::point_media_dir(live_dir(), "swp") + "/cam.ismv";
  std::string const archive = trov_test::read_text_file(archive_path);
  ASSERT_GT(archive.size(), 20000u);
  std::string const movie = trov_test::read_text_file(harmless());
  // Windows of the archive's media data, which any answer made of it
  // carries, whole or laid out afresh.
  std::vector<std::string> windows;
  for(std::size_t at = archive.size() / 4; at + 64 < archive.size(); at += archive.size() / 4)
    windows.push_back(archive.substr(at, 64));

  std::string const link = live_dir() + "/sw.mp4";
  std::string const turning = live_dir() + "/sw.mp4.turning";
  std::filesystem::create_symlink("harmless.mp4", link);
  std::atomic<bool> reading{ true };
  std::atomic<long> flips{ 0 };
  std::thread flipper([&] {
    for(long i = 0; reading || i < 10000; ++i)
    {
      std::filesystem::remove(turning);
      std::filesystem::create_symlink(i % 2 == 0 ? "swp.isml.d/cam.ismv" : "harmless.mp4", turning);
      std::filesystem::rename(turning, link);
      flips = i + 1;
    }
  });

  char const* const roads[] = { "/live/sw.mp4", "/handled/sw.mp4", "/handled-ism/sw.mp4",
                                "/open/sw.mp4" };
  std::atomic<long> answers{ 0 };
  std::atomic<long> leaked{ 0 };
  std::vector<std::string> leaks;
  std::mutex leaks_mutex;
  std::vector<std::thread> clients;
  for(int c = 0; c < 4; ++c)
  {
    clients.emplace_back([&, c] {
      auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      for(long i = 0; std::chrono::steady_clock::now() < end || flips < 10000; ++i)
      {
        char const* const road = roads[(c + i) % 4];
        auto const [status, body] = raw_get(httpd_->port(), road);
        ++answers;
        bool bad = false;
        for(std::string const& window : windows)
          bad = bad || body.find(window) != std::string::npos;
        // httpd's static road sends the movie whole; where the module
        // answers for media files it lays out a progressive MP4 of its
        // samples.
        if(status == 200 && std::string(road).rfind("/handled", 0) != 0)
          bad = bad || body != movie;
        if(bad)
        {
          ++leaked;
          std::lock_guard<std::mutex> const lock(leaks_mutex);
          if(leaks.size() < 5)
            leaks.push_back(std::string(road) + " " + std::to_string(status) + " " +
                            std::to_string(body.size()) + " B");
        }
      }
    });
  }
  for(std::thread& client : clients)
    client.join();
  reading = false;
  flipper.join();
  std::filesystem::remove(link);

  EXPECT_GE(flips.load(), 10000);
  EXPECT_GT(answers.load(), 100);
  EXPECT_EQ(leaked.load(), 0) << answers << " answers; " << ::testing::PrintToString(leaks);
  // Unswapped, the link's harmless movie is served on each road.
  std::filesystem::create_symlink("harmless.mp4", link);
  for(char const* road : roads)
  {
    SCOPED_TRACE(road);
    EXPECT_EQ(raw_get(httpd_->port(), road).first, 200);
  }
  std::filesystem::remove(link);
}

// The guard keeps where a request's file leads while httpd sees the same
// file there: a link turned to the point's archive leads to another file,
// refused at the next request, and served again once it is turned back.
TEST_F(mod_quillon_pubpoint_guard, a_link_turned_to_the_archive_is_refused_at_the_next_request)
{
  ASSERT_EQ(push("/live", "turn").status, 200);
  std::string const link = live_dir() + "/turned.mp4";
  auto turn_to = [&](char const* target) {
    std::string const turning = link + ".turning";
    std::filesystem::create_symlink(target, turning);
    std::filesystem::rename(turning, link);
  };
  turn_to("harmless.mp4");
  char const* const roads[] = { "/live/turned.mp4/turned.m3u8", "/handled-ism/turned.mp4/turned.m3u8",
                                "/live/turned.mp4" };
  for(int round = 0; round < 3; ++round)
  {
    for(char const* road : roads)
      EXPECT_EQ(raw_get(httpd_->port(), road).first, 200) << road << " round " << round;
    turn_to("turn.isml.d/cam.ismv");
    for(char const* road : roads)
      EXPECT_EQ(raw_get(httpd_->port(), road).first, 403) << road << " round " << round;
    turn_to("harmless.mp4");
  }
  std::filesystem::remove(link);
}

// A write that links would carry into the sealed folder, where writes are
// off -- a push through a linked folder, into an event's folder or a media
// folder that are links, a REST create through a linked folder -- is
// refused and leaves the sealed folder as it was; a write that stays in
// the folder where writes are on goes on.
TEST_F(mod_quillon_pubpoint_guard, writes_are_decided_by_the_folder_they_land_in)
{
  std::map<std::string, std::uintmax_t> const before = tree_of(sealed_dir());
  std::string const body = media_->write_file("create.smil", trov_test::smil_with_head(""));
  struct row_t
  {
    std::string path;
    std::string options;
  } const rows[] = {
    { "/live/into/w.isml/Streams(cam)", "--data-binary @" + fragmented() },
    { "/live/ev.isml/Events(into)/Streams(cam)", "--data-binary @" + fragmented() },
    { "/live/md.isml/Streams(cam)", "--data-binary @" + fragmented() },
    { "/live-api/into/r/r.isml", "-X POST --data-binary @" + body },
    { "/live-api/into/r/r.isml", "-X PUT --data-binary @" + body },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.path + " " + row.options);
    http_answer_t const answer = http_request(httpd_->url(row.path), row.options);
    EXPECT_EQ(answer.status, 403) << answer.body;
  }
  EXPECT_EQ(tree_of(sealed_dir()), before);

  http_answer_t const created =
    http_request(httpd_->url("/live-api/made/made.isml"), "-X POST --data-binary @" + body);
  EXPECT_LT(created.status, 300) << created.body;
  EXPECT_TRUE(std::filesystem::exists(live_dir() + "/made/made.isml"));
}

} // namespace
