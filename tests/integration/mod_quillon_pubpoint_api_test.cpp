// The publishing-point REST interface through the real module, with curl,
// as the packaged configuration offers it: a location of its own over the
// live folder, open to the operator's addresses only, beside the live
// location that encoders push into.
// - the answers of the interface row by row: creation (201 with an empty
//   body), conflict, nesting, path and name, arguments in the path, media
//   that is no manifest, missing manifests, methods, the 50 MiB body limit;
// - GET answers SMIL that xmllint reads; PUT keeps the tracks ingest made
//   and takes the body's options;
// - DELETE while ffmpeg pushes is refused as active, and so it is while the
//   stopped point keeps an archive; once it is purged the folder goes;
// - a symbolic link inside a publishing point is removed, its target kept;
// - a tree too deep to remove is refused before anything goes, while a
//   media folder of events is removed whole;
// - a temporary copy of the manifest that a killed writer left (it holds
//   content keys) goes with the next PUT, however recent, and only such
//   copies go; manifests keep their mode;
// - the location's own folder is never removed;
// - a body with a `file` part goes to ingest;
// - a manifest giving one key id two content keys is refused (400 naming
//   the key id) by POST and PUT; one stored so before keeps, once its GET
//   answer is PUT back, the key the point used (the key id's first);
// - another address gets 403 from the interface and from purge.

#include "ingest_test_util.h"
#include "live/pubpoint_api_smil.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "support/child_process.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::smil_meta;
using trov_test::smil_with_head;
using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

constexpr std::size_t max_body = 52428800;

// The interface's location as the packaged configuration offers it,
// comment marks removed, its Alias pointed at the test server's live
// folder.
std::string packaged_api_config(std::string const& live_folder)
{
  std::string block;
  bool inside = false;
  for(std::string const& line :
      trov_test::lines_of(trov_test::read_text_file(trov_test::packaged_config_file())))
  {
    std::size_t const mark = line.find_first_not_of(" \t");
    if(mark == std::string::npos || line[mark] != '#')
      continue;
    std::string text = line.substr(std::min(line.size(), mark + 2));
    if(text == "<IfModule alias_module>")
      inside = true;
    if(!inside)
      continue;
    std::size_t const folder = text.find("\"/var/www/html/live\"");
    if(folder != std::string::npos)
      text.replace(folder, 20, "\"" + live_folder + "\"");
    block += text + "\n";
    if(text == "</Location>")
      break;
  }
  return block;
}

bool is_present(std::string const& path)
{
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

mode_t mode_of(std::string const& path)
{
  struct stat status;
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Every path below `root`, links not followed.
std::set<std::string> tree_of(std::string const& root)
{
  std::set<std::string> paths;
  std::error_code error;
  for(auto const& entry : std::filesystem::recursive_directory_iterator(root, error))
    paths.insert(entry.path().string());
  return paths;
}

// Writes `relative` below the publishing-point folder `point` (folders made
// on the way), owned by the folder's owner as if the server had made it.
void write_in_point(std::string const& point, std::string const& relative,
                    std::string const& bytes)
{
  struct stat owner;
  ASSERT_EQ(::stat(point.c_str(), &owner), 0) << point;
  std::filesystem::path const file = std::filesystem::path(point) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  for(auto path = file; path.string().size() > point.size(); path = path.parent_path())
    ASSERT_EQ(::lchown(path.c_str(), owner.st_uid, owner.st_gid), 0) << path;
}

class mod_quillon_pubpoint_api : public trov_test::module_suite_t<mod_quillon_pubpoint_api>
{
protected:
  static void SetUpTestSuite()
  {
    if(!make_pushed_source("quillon-api", 12))
      return;
    std::string output;
    if(!note_media(trov_test::make_with_ffmpeg(
                     "-i " + source() +
                       " -t 4 -c copy -movflags frag_keyframe+empty_moov+default_base_moof",
                     fragmented(), output),
                   output))
      return;
    if(!make_live_server())
      return;
    api_config_ = packaged_api_config(live_dir());
    httpd_->add_config(api_config_);
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("xmllint --version", "no xmllint"),
             trov_test::missing_program("sqlite3 -version", "no sqlite3") };
  }

  /// The first 4 s of the source as ffmpeg pushes fragmented MP4.
  static std::string fragmented() { return media_->path() + "/fragmented.mp4"; }
  static std::string live_dir() { return httpd_->document_root() + "/live"; }
  static std::string api(std::string const& path) { return httpd_->url("/live-api/" + path); }

  // A request with a body of `bytes` (stored in a file, so that any size
  // goes) and the method `method`.
  static http_answer_t send(std::string const& method, std::string const& path,
                            std::string const& bytes, std::string const& options = "")
  {
    std::string const file = media_->write_file("body.bin", bytes);
    return http_request(api(path), options + " -X " + method + " --data-binary @" + file);
  }

  static http_answer_t create(std::string const& name, std::string const& metas = {})
  {
    return send("POST", name + "/" + name + ".isml", smil_with_head(metas));
  }

  static std::string api_config_;
};

std::string mod_quillon_pubpoint_api::api_config_;

TEST(mod_quillon_pubpoint_api_config, the_packaged_interface_is_for_the_operator_only)
{
  std::string const config = packaged_api_config("/srv/live");
  EXPECT_NE(config.find("KvxHandleApi On"), std::string::npos) << config;
  EXPECT_NE(config.find("KvxAllowWrites On"), std::string::npos) << config;
  EXPECT_NE(config.find("Require ip 127.0.0.1 ::1"), std::string::npos) << config;
  EXPECT_EQ(config.find("<Limit"), std::string::npos) << "every method is limited";
  EXPECT_NE(config.find("Alias \"/live-api\" \"/srv/live\""), std::string::npos) << config;
  std::string const live = trov_test::packaged_live_location();
  EXPECT_NE(live.find("file=purge"), std::string::npos) << live;
}

TEST_F(mod_quillon_pubpoint_api, answers_row_by_row)
{
  http_answer_t const created = create("rows");
  EXPECT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.header("content-length"), "0");
  EXPECT_TRUE(created.body.empty());
  EXPECT_TRUE(is_present(live_dir() + "/rows/rows.isml"));

  // A track whose codec data holds a letter that is no hex digit.
  std::string const bad_hex_body =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<smil xmlns=\"http://www.w3.org/2001/SMIL20/Language\">\n"
    "  <head>\n  </head>\n  <body>\n    <switch>\n"
    "      <video src=\"v.ismv\" systemBitrate=\"100\" trackID=\"1\">\n"
    "        <param name=\"CodecPrivateData\" value=\"0G\" />\n"
    "      </video>\n    </switch>\n  </body>\n</smil>\n";
  struct row_t
  {
    char const* method;
    std::string path;
    std::string body;
    int status;
    char const* text;
  } const rows[] = {
    {"POST", "rows/rows.isml", smil_with_head(""), 409, "Directory already exists"},
    {"POST", "rows/inner/inner.isml", smil_with_head(""), 403,
     "Publishing point cannot reside within a publishing point"},
    {"GET", "rows/other.isml", "", 400, "Publishing point path and name are not equal"},
    {"GET", "row/rows.isml", "", 400, "Publishing point path and name are not equal"},
    {"GET", "rows/rows.isml%3Fx=1", "", 400, "URL cannot have arguments"},
    {"GET", "rows/rows.mp4", "", 415, ""},
    {"GET", "none/none.isml", "", 404, ""},
    {"DELETE", "none/none.isml", "", 404, ""},
    {"PUT", "rows/rows.isml", "", 404, "No smil content provided"},
    {"PUT", "rows/rows.isml", smil_with_head(smil_meta("database_path", "/tmp/x.db3")), 400,
     "database_path"},
    {"PATCH", "rows/rows.isml", "", 405, ""},
    // A body the manifest reader refuses is the client's mistake, whatever
    // the reader's own code.
    {"PUT", "rows/rows.isml", bad_hex_body, 400, "Illegal character in hex16 string"},
    {"POST", "badhex/badhex.isml", bad_hex_body, 400, "Illegal character in hex16 string"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(std::string(row.method) + " " + row.path);
    http_answer_t const answer = row.method == std::string("GET") ||
                                     row.method == std::string("DELETE")
                                   ? http_request(api(row.path), std::string("-X ") + row.method)
                                   : send(row.method, row.path, row.body);
    EXPECT_EQ(answer.status, row.status) << answer.body;
    EXPECT_NE(answer.body.find(row.text), std::string::npos) << answer.body;
  }
  EXPECT_FALSE(is_present(live_dir() + "/rows/inner"));
  EXPECT_FALSE(is_present(live_dir() + "/badhex"));
}

TEST_F(mod_quillon_pubpoint_api, bodies_up_to_50_mib_are_taken)
{
  ASSERT_EQ(create("big").status, 201);
  // A SMIL document padded with blanks to exactly the limit.
  std::string body = smil_with_head(smil_meta("dvr_window_length", "50"));
  body.append(max_body - body.size(), ' ');
  http_answer_t const at_limit = send("PUT", "big/big.isml", body);
  EXPECT_EQ(at_limit.status, 200) << at_limit.body;
  http_answer_t const over = send("PUT", "big/big.isml", body + " ");
  EXPECT_EQ(over.status, 413) << over.body;
  http_answer_t const read = http_request(api("big/big.isml"));
  EXPECT_NE(read.body.find("\"dvr_window_length\" content=\"50\""), std::string::npos)
    << read.body;
}

// An encoder pushes while the operator manages the publishing point.
TEST_F(mod_quillon_pubpoint_api, pushed_point_reads_updates_and_deletes_by_state)
{
  ASSERT_EQ(create("ch1", smil_meta("dvr_window_length", "30")).status, 201);
  std::string push_output;
  bool pushed = false;
  std::thread encoder([&] {
    pushed = run_capturing(
      "ffmpeg -nostdin -hide_banner -loglevel error -re -i " + source() +
        " -t 8 -c copy -f ismv -movflags isml+frag_keyframe -method POST '" +
        httpd_->url("/live/ch1/ch1.isml/Streams(cam)") + "'",
      push_output);
  });
  // Wait for the first stored fragment.
  std::string const db = live_dir() + "/ch1/ch1.db3";
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while(std::atoi(trov_test::sqlite(db, "select count(*) from fragments").c_str()) == 0 &&
        std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

  http_answer_t const while_pushing = http_request(api("ch1/ch1.isml"), "-X DELETE");
  EXPECT_EQ(while_pushing.status, 403) << while_pushing.body;
  EXPECT_NE(while_pushing.body.find("Publishing point active"), std::string::npos);
  encoder.join();
  ASSERT_TRUE(pushed) << push_output;

  // GET: the manifest ingest wrote, as well-formed SMIL with its tracks.
  http_answer_t const read = http_request(api("ch1/ch1.isml"));
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.header("content-type"), "application/smil+xml");
  EXPECT_EQ(trov_test::run_command("xmllint --noout '" +
                                   media_->write_file("read.smil", read.body) + "' 2>&1"),
            "");
  EXPECT_NE(read.body.find("<video"), std::string::npos) << read.body;
  EXPECT_NE(read.body.find("<audio"), std::string::npos) << read.body;

  // PUT: other options, no tracks; the tracks stay.
  http_answer_t const updated =
    send("PUT", "ch1/ch1.isml", smil_with_head(smil_meta("dvr_window_length", "120")));
  EXPECT_EQ(updated.status, 200) << updated.body;
  http_answer_t const reread = http_request(api("ch1/ch1.isml"));
  EXPECT_NE(reread.body.find("\"dvr_window_length\" content=\"120\""), std::string::npos)
    << reread.body;
  EXPECT_NE(reread.body.find("<video"), std::string::npos) << reread.body;
  EXPECT_NE(reread.body.find("<audio"), std::string::npos) << reread.body;

  // Stopped with its archive: still active.
  http_answer_t const archived = http_request(api("ch1/ch1.isml"), "-X DELETE");
  EXPECT_EQ(archived.status, 403) << archived.body;
  EXPECT_TRUE(is_present(db));

  // Stopped with its archive purged: removed.
  http_answer_t const purged =
    http_request(httpd_->url("/live/ch1/ch1.isml/purge?vbegin=0"), "-X POST");
  EXPECT_EQ(purged.status, 200) << purged.body;
  EXPECT_EQ(trov_test::sqlite(db, "select count(*) from fragments"), "0\n");
  http_answer_t const removed = http_request(api("ch1/ch1.isml"), "-X DELETE");
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_FALSE(is_present(live_dir() + "/ch1"));
}

// A body with a `file` part is an encoder's, even in the interface's
// location: it is stored as ingest stores it.
TEST_F(mod_quillon_pubpoint_api, a_body_with_a_file_part_is_ingest)
{
  ASSERT_EQ(create("query").status, 201);
  http_answer_t const pushed =
    http_request(api("query/query.isml?file=Streams(cam)"), "--data-binary @" + fragmented());
  EXPECT_EQ(pushed.status, 200) << pushed.body;
  std::string const db = live_dir() + "/query/query.db3";
  EXPECT_GT(std::atoi(trov_test::sqlite(db, "select count(*) from fragments").c_str()), 0);
  http_answer_t const read = http_request(api("query/query.isml"));
  EXPECT_NE(read.body.find("<video"), std::string::npos) << read.body;
}

TEST_F(mod_quillon_pubpoint_api, delete_unlinks_links_and_keeps_their_targets)
{
  ASSERT_EQ(create("links").status, 201);
  std::string const target_file = media_->write_file("outside/keep.txt", "keep");
  std::string const target_dir = media_->path() + "/outside";
  std::string const point = live_dir() + "/links";
  ASSERT_EQ(::symlink(target_file.c_str(), (point + "/file-link").c_str()), 0);
  ASSERT_EQ(::symlink(target_dir.c_str(), (point + "/dir-link").c_str()), 0);

  http_answer_t const removed = http_request(api("links/links.isml"), "-X DELETE");
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_FALSE(is_present(point));
  EXPECT_EQ(trov_test::read_text_file(target_file), "keep");
}

TEST_F(mod_quillon_pubpoint_api, delete_of_a_tree_too_deep_answers_403_and_keeps_every_file)
{
  ASSERT_EQ(create("deep").status, 201);
  std::string const point = live_dir() + "/deep";
  write_in_point(point, "deep-1.ismv", "media");
  write_in_point(point, "deep.isml.d/e1/video.ismv", "media");
  std::string deep = "deep.isml.d/e2";
  for(int level = 0; level != 20; ++level)
    deep += "/d";
  write_in_point(point, deep + "/f", "x");
  std::set<std::string> const before = tree_of(point);

  http_answer_t const refused = http_request(api("deep/deep.isml"), "-X DELETE");
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_NE(refused.body.find("too deep"), std::string::npos) << refused.body;
  EXPECT_EQ(tree_of(point), before);
  EXPECT_TRUE(is_present(point + "/deep.isml"));
  EXPECT_EQ(http_request(api("deep/deep.isml")).status, 200);

  // A media folder of events a few levels deep goes whole.
  ASSERT_EQ(create("events").status, 201);
  write_in_point(live_dir() + "/events", "events.isml.d/e1/a/b/c/video.ismv", "media");
  http_answer_t const removed = http_request(api("events/events.isml"), "-X DELETE");
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_FALSE(is_present(live_dir() + "/events"));
}

TEST_F(mod_quillon_pubpoint_api, a_leftover_copy_of_the_manifest_goes_with_the_next_put)
{
  ASSERT_EQ(create("keys").status, 201);
  std::string const point = live_dir() + "/keys";
  std::string const manifest = point + "/keys.isml";
  // A new manifest may hold content keys: never readable by all.
  EXPECT_EQ(mode_of(manifest), 0640u);

  // What a writer killed before its rename leaves: a copy with the keys,
  // named after the writer, a process that is gone.
  pid_t const gone = trov_test::start_child([] { return 0; });
  ASSERT_EQ(trov_test::wait_child(gone, 10000), 0);
  std::string const leftover =
    manifest + ".kvx." + std::to_string(gone) + ".0123456789abcdef";
  write_in_point(point, basename(leftover.c_str()), "<key>00112233445566778899aabbccddeeff</key>");
  ASSERT_EQ(::chmod(leftover.c_str(), 0644), 0);
  std::time_t const an_hour_ago = std::time(nullptr) - 3600;
  timespec const times[2] = { { an_hour_ago, 0 }, { an_hour_ago, 0 } };
  ASSERT_EQ(::utimensat(AT_FDCWD, leftover.c_str(), times, 0), 0);

  // The operator made the manifest readable by all: it stays so.
  ASSERT_EQ(::chmod(manifest.c_str(), 0644), 0);
  http_answer_t const updated =
    send("PUT", "keys/keys.isml", smil_with_head(smil_meta("dvr_window_length", "60")));
  EXPECT_EQ(updated.status, 200) << updated.body;
  EXPECT_FALSE(is_present(leftover));
  EXPECT_EQ(mode_of(manifest), 0644u);
  std::set<std::string> const left = tree_of(point);
  EXPECT_EQ(left, std::set<std::string>{ manifest }) << "nothing else beside it";
}

namespace two_keys {

constexpr char kid[] = "00112233445566778899AABBCCDDEEFF";
constexpr char first_key[] = "0F0E0D0C0B0A09080706050403020100";
constexpr char second_key[] = "0F0E0D0C0B0A09080706050297994499";

std::string drm_keys(std::vector<std::string> const& keys)
{
  std::string group = "<paramGroup id=\"drm\">";
  for(std::string const& key : keys)
    group += "<meta name=\"key\" content=\"" + key + "\"/>";
  return group + "</paramGroup>";
}

std::string pair(char const* key) { return std::string(kid) + ":" + key; }

std::size_t count_of(std::string const& text, std::string const& part)
{
  std::size_t n = 0;
  for(auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

} // namespace two_keys

TEST_F(mod_quillon_pubpoint_api, one_key_id_with_two_content_keys_is_refused)
{
  using namespace two_keys;
  std::string const twice = smil_with_head(drm_keys({ pair(first_key), pair(second_key) }));
  http_answer_t const posted = send("POST", "twokeys/twokeys.isml", twice);
  EXPECT_EQ(posted.status, 400) << posted.body;
  EXPECT_NE(posted.body.find(kid), std::string::npos) << posted.body;
  EXPECT_FALSE(is_present(live_dir() + "/twokeys"));

  ASSERT_EQ(send("POST", "onekey/onekey.isml", smil_with_head(drm_keys({ pair(first_key) }))).status,
            201);
  std::string const manifest = live_dir() + "/onekey/onekey.isml";
  std::string const before = trov_test::read_text_file(manifest);
  // The key id again, once without its key (the stored one fills it) and
  // once with another: two keys all the same.
  for(std::string const& body :
      { twice, smil_with_head(drm_keys({ std::string(kid) + ":", pair(second_key) })) })
  {
    http_answer_t const put = send("PUT", "onekey/onekey.isml", body);
    EXPECT_EQ(put.status, 400) << put.body;
    EXPECT_NE(put.body.find(kid), std::string::npos) << put.body;
    EXPECT_EQ(trov_test::read_text_file(manifest), before);
  }
  // The same key twice says one thing.
  EXPECT_EQ(send("PUT", "onekey/onekey.isml",
                 smil_with_head(drm_keys({ pair(first_key), pair(first_key) }))).status,
            200);
}

TEST_F(mod_quillon_pubpoint_api, a_stored_key_id_with_two_keys_keeps_its_first_when_put_back)
{
  using namespace two_keys;
  ASSERT_EQ(create("oldkeys").status, 201);
  std::string const point = live_dir() + "/oldkeys";
  // As a server that took such a body stored it.
  write_in_point(point, "oldkeys.isml",
                 smil_with_head(drm_keys({ pair(first_key), pair(second_key) })));
  http_answer_t const got = http_request(api("oldkeys/oldkeys.isml"));
  ASSERT_EQ(got.status, 200) << got.body;
  ASSERT_EQ(got.body.find(first_key), std::string::npos) << got.body;
  http_answer_t const put = send("PUT", "oldkeys/oldkeys.isml", got.body);
  EXPECT_EQ(put.status, 200) << put.body;
  std::string const stored = trov_test::read_text_file(point + "/oldkeys.isml");
  EXPECT_EQ(count_of(stored, pair(first_key)), 2u) << stored;
  EXPECT_EQ(stored.find(second_key), std::string::npos) << stored;
}

// Copies a child killed during a PUT left a moment ago (mode 0640: killed
// between giving the copy the manifest's mode and the rename) go with the
// next PUT, however recent; a name that is no temporary copy of this
// manifest, or whose writer still runs, stays.
TEST_F(mod_quillon_pubpoint_api, fresh_leftover_copies_go_with_the_next_put)
{
  ASSERT_EQ(create("fresh").status, 201);
  std::string const point = live_dir() + "/fresh";
  pid_t const gone = trov_test::start_child([] { return 0; });
  ASSERT_EQ(trov_test::wait_child(gone, 10000), 0);
  std::string const dead = std::to_string(gone);
  std::string const running = std::to_string(::getpid());
  struct row_t
  {
    std::string name;
    bool removed;
  } const rows[] = {
    { "fresh.isml.kvx." + dead + ".0123456789abcdef", true },
    { "fresh.isml.kvx." + dead + ".fedcba9876543210", true },
    { "fresh.isml.kvx.00112233aabbccdd", true },
    { "fresh.isml.kvx." + running + ".0123456789abcdef", false },
    { "fresh.isml.kvx." + dead + ".0123", false },
    { "fresh.isml.kvx." + dead + ".0123456789ABCDEF", false },
    { "other.isml.kvx." + dead + ".0123456789abcdef", false },
    { "fresh.isml.bak", false },
  };
  for(row_t const& row : rows)
  {
    write_in_point(point, row.name, "<key>00112233445566778899aabbccddeeff</key>");
    ASSERT_EQ(::chmod((point + "/" + row.name).c_str(), 0640), 0);
  }

  http_answer_t const updated =
    send("PUT", "fresh/fresh.isml", smil_with_head(smil_meta("dvr_window_length", "60")));
  EXPECT_EQ(updated.status, 200) << updated.body;
  for(row_t const& row : rows)
    EXPECT_EQ(is_present(point + "/" + row.name), !row.removed) << row.name;
}

TEST_F(mod_quillon_pubpoint_api, the_location_folder_is_never_removed)
{
  // /live-api/live.isml names a publishing point whose folder is the
  // location's own.
  std::string const manifest = live_dir() + "/live.isml";
  std::filesystem::copy_file(media_->write_file("live.isml", smil_with_head("")), manifest,
                             std::filesystem::copy_options::overwrite_existing);
  http_answer_t const answer = http_request(api("live.isml"), "-X DELETE");
  EXPECT_EQ(answer.status, 403) << answer.body;
  EXPECT_NE(answer.body.find("outside its location"), std::string::npos) << answer.body;
  EXPECT_TRUE(is_present(manifest));
  EXPECT_TRUE(is_present(live_dir() + "/.keep"));
  ::unlink(manifest.c_str());
}

TEST_F(mod_quillon_pubpoint_api, other_addresses_are_refused)
{
  ASSERT_EQ(create("guarded").status, 201);
  std::string const body = media_->write_file("guarded.smil", smil_with_head(""));
  struct row_t
  {
    char const* what;
    std::string url;
    std::string options;
  } const rows[] = {
    {"GET", api("guarded/guarded.isml"), ""},
    {"DELETE", api("guarded/guarded.isml"), "-X DELETE"},
    {"POST", api("other/other.isml"), "--data-binary @" + body},
    {"PUT", api("guarded/guarded.isml"), "-X PUT --data-binary @" + body},
    {"GET purge", httpd_->url("/live/guarded/guarded.isml/purge"), ""},
    {"POST purge", httpd_->url("/live/guarded/guarded.isml/purge"), "-X POST"},
    {"GET purge as a query", httpd_->url("/live/guarded/guarded.isml?file=%70urge"), ""},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.what);
    http_answer_t const answer =
      http_request(row.url, "--interface 127.0.0.2 " + row.options);
    EXPECT_EQ(answer.status, 403) << answer.body;
  }
  EXPECT_TRUE(is_present(live_dir() + "/guarded/guarded.isml"));
  EXPECT_FALSE(is_present(live_dir() + "/other"));
  // The operator's own address is let through.
  EXPECT_EQ(http_request(api("guarded/guarded.isml")).status, 200);
}

} // namespace
