// The publishing-point REST interface in process, against publishing points
// in a temporary folder filled the way ingest fills them: the path checks,
// read, create, update, the body limit, the options a body may not change,
// the manifest lock, and the deletion rules (state, links, the location's
// own folder).
#include "live/admin/pubpoint_api.h"

#include "live/read/client_manifest_db.h"
#include "core/mp4_exception.h"
#include "core/mp4_named_mutex.h"
#include "core/mp4_uri.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "io/output_buckets.h"
#include "live/read/client_manifest_db.h"
#include "live/admin/pubpoint_api_path.h"
#include "live/admin/pubpoint_tree_removal.h"
#include "manifest/ism.h"
#include "manifest/ism_drm.h"

#include "live/ingest_request.h"
#include "live/ingest_test_media.h"
#include "live/pubpoint_fill.h"
#include "live/pubpoint_api_smil.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using trov_test::smil_meta;
using trov_test::smil_with_head;
using trov_test::ingest_media_t;
using trov_test::temp_dir_t;
using trov_test::text_of;

constexpr uint32_t get = trov::pubpoint_api_get;
constexpr uint32_t put = trov::pubpoint_api_put;
constexpr uint32_t post = trov::pubpoint_api_post;
constexpr uint32_t del = trov::pubpoint_api_delete;

// Writes a file, making the folders above it.
void write_text(std::string const& path, std::string const& bytes)
{
  // Folders that exist already are no error, so several files can be written below the same one.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The stream is a temporary and closes at the end of the statement, so the whole file is on disk
  // before the next request looks at it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Uses lstat so that a link counts by itself, even when its target is gone. With stat, a link left
// behind after its target was removed would look like a finished deletion.
bool is_present(std::string const& path)
{
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

// What one request answered: the last status, the stored text, the body.
struct answer_t
{
  int status = 0;
  std::string text;
  std::string body;
  std::string content_type;
};

// A folder of publishing points (the location's own folder) with a lock
// folder of its own.
class api_root_t
{
public:
  // The variable belongs to the whole process, and the destructor removes it without restoring an
  // earlier value. Two of these objects must therefore not be alive at the same time.
  api_root_t() { ::setenv("QUILLON_LOCK_DIR", dir_.file(".locks").c_str(), 1); }
  ~api_root_t() { ::unsetenv("QUILLON_LOCK_DIR"); }

  std::string path() const { return dir_.path(); }
  std::string file(std::string const& name) const { return dir_.file(name); }
  // The folder and the file carry the same name, which is the layout the path check asks for:
  // "ch1" gives ch1/ch1.isml below the root.
  std::string manifest(std::string const& name) const
  {
    return file(name + "/" + name + ".isml");
  }

  // One request for `relative` (a path below the root), its body handed on
  // in pieces of 8192 bytes and the empty piece, as the module does.
  answer_t request(std::string const& relative, uint32_t method,
                   std::string const& body = {}) const
  {
    trov_test::ingest_request_t request(file(relative), "");
    // The context only borrows this pointer, so `root_` has to stay unchanged while the request
    // runs.
    request.context.pubpoint_api_root_ = root_.c_str();
    answer_t answer;
    trov::pubpoint_api_t* api = nullptr;
    answer.status = trov::pubpoint_api_create(&api, &request.context, method);
    // Declared after the request and so freed before it, while the context given to
    // pubpoint_api_create still exists. If the creation failed and left `api` null, unique_ptr
    // calls no deleter.
    std::unique_ptr<trov::pubpoint_api_t, decltype(&trov::pubpoint_api_free)>
      const owner(api, &trov::pubpoint_api_free);
    // A status other than 200 from the creation is already the answer, and the body is then not
    // sent at all.
    if(answer.status == 200)
      answer.status = feed(*api, body);
    answer.text = request.context.result_text_;
    buckets_t* buckets = request.context.buckets_;
    answer.content_type = buckets->content_type_;
    if(!buckets_empty(buckets))
    {
      std::string bytes(buckets_size(buckets), '\0');
      trov::buckets_flatten_to_buffer(buckets, reinterpret_cast<uint8_t*>(&bytes[0]));
      answer.body = bytes;
    }
    return answer;
  }

  // A publishing point created through the interface.
  void create(std::string const& name, std::string const& metas = {}) const
  {
    // The ASSERT ends only this helper. A test whose point could not be created records the
    // failure and runs on.
    ASSERT_EQ(request(name + "/" + name + ".isml", post, smil_with_head(metas)).status, 201);
  }

  // A publishing point created through the interface and then filled by
  // ingest with ffmpeg's fragmented MP4.
  void ingest(std::string const& name) const
  {
    // The point has to exist first, because the ingest writes to the manifest that this creation
    // made.
    create(name);
    trov_test::post(manifest(name), "Streams(cam)",
                    text_of(ingest_media_t::get().bytes("fmp4")));
  }

  void set_root(std::string const& root) { root_ = root; }

private:
  static int feed(trov::pubpoint_api_t& api, std::string const& body)
  {
    auto const* data = reinterpret_cast<uint8_t const*>(body.data());
    // A body of 20000 bytes goes out as 8192, 8192 and 3616 bytes. The first status other than 200
    // stops the sending and becomes the answer.
    for(std::size_t at = 0; at < body.size(); at += 8192)
    {
      int const status =
        api.handle(data + at, data + std::min(body.size(), at + std::size_t{8192}));
      if(status != 200)
        return status;
    }
    // The empty piece marks the end of the body, and its status is that of the whole request, such
    // as 201 for a creation. An empty body consists of this call alone.
    return api.handle(data + body.size(), data + body.size());
  }

  // Must stay above `root_`, whose initial value is taken from this folder; members are
  // initialised in the order of their declaration.
  temp_dir_t dir_;
  std::string root_ = dir_.path();
};

// ---------------------------------------------------------------------------
// Paths

TEST(pubpoint_api, path_checks_answer_before_anything_is_read)
{
  api_root_t root;
  // ch1 exists and ch2 does not, so the table can tell a refused path from a missing point. The
  // extension counts before existence: ch1/ch1.mp4 gives 415, not 404.
  root.create("ch1");
  // The folder name must equal the file name without its extension; a common start, as in
  // ch12/ch1.isml, is not enough. A lone question mark already counts as arguments. The 7 is none
  // of the four method codes and gives 405 even for a point that exists.
  struct case_t
  {
    char const* path;
    uint32_t method;
    int status;
    char const* text;
  } const cases[] = {
    {"ch1/ch1.isml", get, 200, ""},
    {"ch1/ch2.isml", get, 400, "Publishing point path and name are not equal"},
    {"ch12/ch1.isml", get, 400, "Publishing point path and name are not equal"},
    {"ch1.isml", get, 400, "Publishing point path and name are not equal"},
    {"ch1/ch1.isml?x=1", get, 400, "URL cannot have arguments"},
    {"ch1/ch1.isml?", post, 400, "URL cannot have arguments"},
    {"ch1/ch1.mp4", get, 415, ""},
    {"ch1/ch1", get, 415, ""},
    {"ch2/ch2.ism", get, 404, ""},
    {"ch2/ch2.isml", put, 404, ""},
    {"ch2/ch2.isml", del, 404, ""},
    {"ch1/ch1.isml", 7, 405, ""},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.path);
    answer_t const answer = root.request(c.path, c.method);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.text, c.text);
  }
}

TEST(pubpoint_api, path_check_is_pure)
{
  // None of these paths needs to exist. Dot segments are resolved before the names are compared:
  // /a/c/../b/b.isml is the file b.isml in folder b. The comparison respects case, so B.isml in b
  // is refused. In /a/b?/b.isml the path ends at the question mark, which leaves /a/b without an
  // extension; that gives 415, so the extension is checked before the arguments.
  struct case_t
  {
    char const* path;
    int status;
  } const cases[] = {
    {"/a/b/b.isml", 200}, {"/a/b/b.ism", 200}, {"/a/b/B.isml", 400},
    {"/b.isml", 400},     {"/a/b/b.mpd", 415}, {"/a/b/b.isml?", 400},
    {"/a/b?/b.isml", 415}, {"/a/b/./b.isml", 200}, {"/a/c/../b/b.isml", 200},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.path);
    trov::url_t url;
    int status = 0;
    try
    {
      // A refusal can come back as a status or as an exception, so both are brought to an HTTP
      // status before the comparison.
      status = trov::check_pubpoint_api_path(c.path, url);
    }
    catch(trov::exception const& e)
    {
      status = static_cast<int>(trov_result_to_http_status(e.get_result()));
    }
    EXPECT_EQ(status, c.status);
  }
}

// ---------------------------------------------------------------------------
// GET, POST, PUT

TEST(pubpoint_api, post_creates_then_conflicts_and_get_reads_it_back)
{
  api_root_t root;
  std::string const body = smil_with_head(smil_meta("dvr_window_length", "45"));
  answer_t const created = root.request("ch1/ch1.isml", post, body);
  EXPECT_EQ(created.status, 201);
  EXPECT_TRUE(created.body.empty());
  EXPECT_TRUE(is_present(root.manifest("ch1")));

  // The same body a second time is still a conflict: POST with a body creates and does not update.
  answer_t const again = root.request("ch1/ch1.isml", post, body);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.text, "Directory already exists");

  answer_t const read = root.request("ch1/ch1.isml", get);
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(read.content_type, "application/smil+xml");
  // The body of the GET is parsed under the URL of the stored manifest, so the option is compared
  // as a value and not as text.
  trov::ism_t ism(trov::url_t("file://" + root.manifest("ch1")));
  ism.open_from_memory(nullptr, read.body.data(), read.body.data() + read.body.size());
  EXPECT_EQ(ism.dvr_window_length, 45u);
}

TEST(pubpoint_api, post_inside_a_publishing_point_is_refused)
{
  api_root_t root;
  root.create("ch1");
  answer_t const answer = root.request("ch1/ch2/ch2.isml", post, smil_with_head(""));
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.text, "Publishing point cannot reside within a publishing point");
  // The refusal has to come before the new folder is made, or an empty one would stay behind
  // inside ch1.
  EXPECT_FALSE(is_present(root.file("ch1/ch2")));
}

TEST(pubpoint_api, empty_bodies)
{
  api_root_t root;
  root.create("ch1", smil_meta("dvr_window_length", "45"));
  std::string const before = trov_test::read_text_file(root.manifest("ch1"));

  // An empty POST to an existing point answers 200 and changes nothing, where a POST with a body
  // gives 409. For a missing point, and for any point with PUT, an empty body is an error instead.
  answer_t const post_existing = root.request("ch1/ch1.isml", post);
  EXPECT_EQ(post_existing.status, 200);
  EXPECT_EQ(trov_test::read_text_file(root.manifest("ch1")), before);

  struct case_t
  {
    char const* path;
    uint32_t method;
  } const cases[] = {{"ch1/ch1.isml", put}, {"ch2/ch2.isml", post}};
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.path);
    answer_t const answer = root.request(c.path, c.method);
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.text, "No smil content provided");
  }
  EXPECT_FALSE(is_present(root.file("ch2")));
}

TEST(pubpoint_api, a_body_that_is_no_smil_is_refused_and_nothing_made)
{
  api_root_t root;
  answer_t const answer = root.request("ch1/ch1.isml", post, "not a manifest");
  EXPECT_GE(answer.status, 400);
  EXPECT_LT(answer.status, 500);
  // The body must be parsed before the folder is made, so that a bad document leaves nothing to
  // clean up.
  EXPECT_FALSE(is_present(root.file("ch1")));
}

TEST(pubpoint_api, put_keeps_the_tracks_and_takes_the_options)
{
  QUILLON_NEED_INGEST_MEDIA();
  api_root_t root;
  root.ingest("ch1");
  auto const before = trov_test::read_manifest(root.manifest("ch1"));
  ASSERT_FALSE(before->tracks_.empty());

  // The manifest as GET gives it, with one option changed: the path-valued
  // options it carries come back unchanged, which is allowed.
  std::string document = root.request("ch1/ch1.isml", get).body;
  ASSERT_FALSE(document.empty());
  std::string const head = "<head>";
  // The new meta goes directly behind the opening tag, so it lies inside the head while the rest
  // of the document stays as GET wrote it.
  document.insert(document.find(head) + head.size(),
                  "\n" + smil_meta("archive_length", "600"));
  EXPECT_EQ(root.request("ch1/ch1.isml", put, document).status, 200);

  // Other options and no tracks at all: the tracks stay.
  EXPECT_EQ(root.request("ch1/ch1.isml", put,
                         smil_with_head(smil_meta("dvr_window_length", "90")))
              .status,
            200);
  auto const after = trov_test::read_manifest(root.manifest("ch1"));
  EXPECT_EQ(after->tracks_.size(), before->tracks_.size());
  EXPECT_EQ(after->dvr_window_length, 90u);
  // The first PUT set this to 600, and the second did not mention it. It is back at 0, so a PUT
  // replaces the options as a whole; only the tracks are carried over.
  EXPECT_EQ(after->archive_length, 0u);
}

// GET leaves the content keys, IVs and DRM-system data out; sending that
// document back to change an option must not lose them.
TEST(pubpoint_api, put_of_a_get_document_keeps_the_stored_secrets)
{
  std::string const kid = "00112233445566778899AABBCCDDEEFF";
  std::string const key = "0F0E0D0C0B0A09080706050403020100";
  std::string const iv = "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF";
  api_root_t root;
  // The key is stored in two places, in the list of the drm group and as the content key of the
  // hls group. The IV is in the hls group only. Each place has to get its secret back on its own.
  root.create("ch1",
              "    <paramGroup id=\"drm\">\n" + smil_meta("key", kid + ":" + key) +
                "    </paramGroup>\n    <paramGroup id=\"hls\">\n" +
                smil_meta("key", kid + ":" + key) + smil_meta("key_iv", iv) +
                "    </paramGroup>\n");
  std::string document = root.request("ch1/ch1.isml", get).body;
  // The key is missing from the document but its key id is still there. The id is what lets the
  // PUT below tie an entry to the stored key.
  ASSERT_EQ(document.find(key), std::string::npos) << document;
  ASSERT_NE(document.find(kid), std::string::npos) << document;
  std::string const dvr = "name=\"dvr_window_length\" content=\"30\"";
  // The 30 was not set at creation, so GET also writes options at their default. The check must
  // stop the test here, since replace would throw on a position that was not found.
  ASSERT_NE(document.find(dvr), std::string::npos) << document;
  document.replace(document.find(dvr), dvr.size(),
                   "name=\"dvr_window_length\" content=\"77\"");
  ASSERT_EQ(root.request("ch1/ch1.isml", put, document).status, 200);

  auto const after = trov_test::read_manifest(root.manifest("ch1"));
  EXPECT_EQ(after->dvr_window_length, 77u);
  ASSERT_EQ(after->drm_.keys.size(), 1u);
  ASSERT_TRUE(after->drm_.keys[0].second);
  EXPECT_EQ(trov::uint128_to_hex(*after->drm_.keys[0].second), key);
  auto const hls = after->drm_.groups.find(trov::drm_type_hls);
  ASSERT_NE(hls, after->drm_.groups.end());
  ASSERT_TRUE(hls->second.content_key && hls->second.key_iv);
  EXPECT_EQ(trov::uint128_to_hex(*hls->second.content_key), key);
  EXPECT_EQ(trov::uint128_to_hex(*hls->second.key_iv), iv);

  // New key ids bring their own keys: nothing of the old ones is kept.
  std::string const other = "FFEEDDCCBBAA99887766554433221100";
  // The entry has a key id and nothing behind the colon. As the id differs from the stored one,
  // the entry must end up without a key and must not inherit the old one.
  ASSERT_EQ(root.request("ch1/ch1.isml", put,
                         smil_with_head("    <paramGroup id=\"drm\">\n" +
                                        smil_meta("key", other + ":") +
                                        "    </paramGroup>\n"))
              .status,
            200);
  auto const replaced = trov_test::read_manifest(root.manifest("ch1"));
  ASSERT_EQ(replaced->drm_.keys.size(), 1u);
  EXPECT_FALSE(replaced->drm_.keys[0].second);
}

TEST(pubpoint_api, bodies_may_not_point_the_server_at_paths_or_urls)
{
  api_root_t root;
  root.create("ch1");
  std::string const before = trov_test::read_text_file(root.manifest("ch1"));
  struct case_t
  {
    char const* name;
    char const* value;
  } const cases[] = {
    {"database_path", "/etc/x.db3"},
    {"cpix", "http://keys.example/a.cpix"},
    {"decrypt_cpix", "/etc/keys.cpix"},
    {"hls_base_path", "/other/"},
    {"event_id", "elsewhere"},
    {"clientManifestRelativePath", "../x.ismc"},
  };
  // Each option is tried alone, first as a change to an existing point and then for a new one. The
  // message has to name the option, and a refused creation must not leave a folder.
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string const body = smil_with_head(smil_meta(c.name, c.value));
    answer_t const update = root.request("ch1/ch1.isml", put, body);
    EXPECT_EQ(update.status, 400);
    EXPECT_NE(update.text.find(c.name), std::string::npos) << update.text;
    answer_t const creation = root.request("ch2/ch2.isml", post, body);
    EXPECT_EQ(creation.status, 400);
    EXPECT_FALSE(is_present(root.file("ch2")));
  }
  // Compared after the whole table, so a single refused PUT that still wrote the manifest would
  // show here.
  EXPECT_EQ(trov_test::read_text_file(root.manifest("ch1")), before);
}

TEST(pubpoint_api, body_limit_is_50_mib)
{
  api_root_t root;
  root.create("ch1");
  // Drives the interface by hand instead of through api_root_t::request, because the test looks at
  // the size of the collected body between two pieces.
  trov_test::ingest_request_t request(root.manifest("ch1"), "");
  trov::pubpoint_api_t* api = nullptr;
  ASSERT_EQ(trov::pubpoint_api_create(&api, &request.context, put), 200);
  std::unique_ptr<trov::pubpoint_api_t, decltype(&trov::pubpoint_api_free)>
    const owner(api, &trov::pubpoint_api_free);
  std::vector<uint8_t> const piece(8192, ' ');
  std::size_t const pieces = trov::pubpoint_api_max_body / piece.size();
  // 50 MiB are 52428800 bytes, which makes 6400 pieces of 8192. The limit must divide evenly, or
  // the loop would stop short of it and the extra byte below would still fit.
  ASSERT_EQ(pieces * piece.size(), trov::pubpoint_api_max_body);
  for(std::size_t i = 0; i != pieces; ++i)
    ASSERT_EQ(api->handle(piece.data(), piece.data() + piece.size()), 200) << i;
  EXPECT_EQ(api->body_.size(), trov::pubpoint_api_max_body);
  // Exactly the limit is accepted and one byte more is not. The refused byte must not be added to
  // the body either.
  EXPECT_EQ(api->handle(piece.data(), piece.data() + 1), 413);
  EXPECT_EQ(api->body_.size(), trov::pubpoint_api_max_body);
}

// Ingest holds the manifest's lock while it reads and rewrites the
// manifest: an update or a removal waits for it and then runs whole.
TEST(pubpoint_api, put_and_delete_wait_for_the_manifest_lock)
{
  struct case_t
  {
    char const* name;
    uint32_t method;
    std::string body;
  } const cases[] = {
    {"PUT", put, smil_with_head(smil_meta("dvr_window_length", "77"))},
    {"DELETE", del, ""},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    api_root_t root;
    root.create("ch1");
    std::string const before = trov_test::read_text_file(root.manifest("ch1"));
    // The lock is found by its name, so the string has to be the one the interface builds, the
    // manifest's file URL. It is held through a pointer so that it can be given up in the middle
    // of the test.
    auto held = std::make_unique<trov::named_mutex_t>(
      trov::url_t("file://" + root.manifest("ch1")).to_string());
    held->lock();
    // 0 is no HTTP status and means that the request has not answered yet.
    std::atomic<int> status{0};
    // Until the join below only EXPECT may be used: an ASSERT would leave the function with the
    // thread still joinable, and destroying it then ends the whole program. The thread also uses
    // locals of this round by reference.
    std::thread writer([&] { status = root.request("ch1/ch1.isml", c.method, c.body).status; });
    // Gives the request time to reach the lock. A thread that starts late cannot make the next
    // checks fail, it only makes them prove less.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(status.load(), 0);
    EXPECT_EQ(trov_test::read_text_file(root.manifest("ch1")), before);
    // Destroying the mutex object gives up the lock, and the waiting request then runs to its end.
    held.reset();
    writer.join();
    EXPECT_EQ(status.load(), 200);
    if(c.method == put)
      EXPECT_EQ(trov_test::read_manifest(root.manifest("ch1"))->dvr_window_length, 77u);
    else
      EXPECT_FALSE(is_present(root.file("ch1")));
  }
}

// ---------------------------------------------------------------------------
// DELETE

TEST(pubpoint_api, delete_of_a_publishing_point_never_pushed_removes_it)
{
  api_root_t root;
  root.create("ch1");
  // A file that ingest did not make, in a folder of its own, shows that the whole tree goes and
  // not just the manifest.
  write_text(root.file("ch1/notes/a.txt"), "x");
  answer_t const answer = root.request("ch1/ch1.isml", del);
  EXPECT_EQ(answer.status, 200);
  EXPECT_FALSE(is_present(root.file("ch1")));
}

struct pubpoint_api_ingested : ::testing::Test
{
  // The archive is read through the publishing point's track-list builder,
  // which the server registers at start-up.
  static void SetUpTestSuite() { trov::register_client_manifest_db(); }

  void SetUp() override
  {
    QUILLON_NEED_INGEST_MEDIA();
    root_.ingest("ch1");
  }

  void run_sql(char const* sql) const
  {
    // The database lies next to the manifest and bears the name of the point. The connection ends
    // with this function, so it is closed before the next request opens the file.
    trov::db_t db(trov::url_t("file://" + root_.file("ch1/ch1.db3")),
                  trov::db_mode_write);
    trov::db_statement_t(db, sql).execute();
  }

  api_root_t root_;
};

TEST_F(pubpoint_api_ingested, delete_follows_the_state)
{
  // The rows as an encoder leaves them: running, half ended, ended with
  // its fragments kept.
  struct case_t
  {
    char const* name;
    char const* sql;
  } const cases[] = {
    {"started", "update streams set state=0"},
    {"stopping", "update streams set state=1 where track_id=2"},
    {"stopped with an archive", "update streams set state=1"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    run_sql(c.sql);
    answer_t const answer = root_.request("ch1/ch1.isml", del);
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.text, "Publishing point active");
    EXPECT_TRUE(is_present(root_.manifest("ch1")));
    EXPECT_TRUE(answer.body.empty());
  }

  // Stopped and its archive gone: not active any more.
  run_sql("delete from fragments");
  answer_t const answer = root_.request("ch1/ch1.isml", del);
  EXPECT_EQ(answer.status, 200) << answer.text;
  EXPECT_FALSE(is_present(root_.file("ch1")));
}

TEST_F(pubpoint_api_ingested, a_state_that_cannot_be_read_removes_nothing)
{
  {
    // The inner block closes the file, so the garbage is on disk before the request reads it.
    std::ofstream garbage(root_.file("ch1/ch1.db3"), std::ios::binary | std::ios::trunc);
    garbage << std::string(4096, 'x');
  }
  answer_t const answer = root_.request("ch1/ch1.isml", del);
  // An unreadable state counts neither as idle nor as active. The answer is 503 rather than 403,
  // and the point stays.
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.text.rfind("Publishing point state unknown: ", 0), 0u) << answer.text;
  EXPECT_TRUE(is_present(root_.manifest("ch1")));
}

TEST(pubpoint_api, delete_unlinks_links_and_never_follows_them)
{
  api_root_t root;
  temp_dir_t outside;
  std::string const target_file = outside.write_file("keep.txt", "keep");
  std::string const target_dir = outside.file("tree");
  write_text(target_dir + "/inner.txt", "inner");
  root.create("ch1");
  ASSERT_EQ(::symlink(target_file.c_str(), root.file("ch1/file-link").c_str()), 0);
  ASSERT_EQ(::symlink(target_dir.c_str(), root.file("ch1/dir-link").c_str()), 0);
  // The third link lies two folders down, so links must be recognised at each level of the walk
  // and not only directly in the point's folder.
  write_text(root.file("ch1/sub/deeper/x.bin"), "x");
  ASSERT_EQ(::symlink(target_dir.c_str(), root.file("ch1/sub/deeper/link").c_str()), 0);

  EXPECT_EQ(root.request("ch1/ch1.isml", del).status, 200);
  EXPECT_FALSE(is_present(root.file("ch1")));
  // The targets lie outside the point. Had a link been followed, the file or the inner file of the
  // tree would be gone.
  EXPECT_EQ(trov_test::read_text_file(target_file), "keep");
  EXPECT_EQ(trov_test::read_text_file(target_dir + "/inner.txt"), "inner");
}

TEST(pubpoint_api, delete_never_removes_the_location_folder_or_outside_it)
{
  temp_dir_t parent;
  std::string const location = parent.file("live");
  // The manifest lies directly in the location's folder, which happens to be called live as well.
  // The path check therefore passes, and removing the point's folder would remove the location
  // itself.
  write_text(location + "/live.isml",
                             smil_with_head(""));
  // A trailing slash must not make the location look like another folder. The root "liv" is a
  // prefix of "live" as text but not as a path, so the comparison has to respect whole folder
  // names.
  struct case_t
  {
    char const* name;
    std::string root;
  } const cases[] = {
    {"the location's own folder", location},
    {"the location's folder with a slash", location + "/"},
    {"a folder below the publishing point", location + "/live"},
    {"a sibling with a common prefix", parent.file("liv")},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov_test::ingest_request_t request(location + "/live.isml", "");
    request.context.pubpoint_api_root_ = c.root.c_str();
    trov::pubpoint_api_t* api = nullptr;
    // The creation accepts the request, as the path is in order. The refusal comes only from the
    // final empty piece, when the folder is about to be removed.
    ASSERT_EQ(trov::pubpoint_api_create(&api, &request.context, del), 200);
    std::unique_ptr<trov::pubpoint_api_t, decltype(&trov::pubpoint_api_free)>
      const owner(api, &trov::pubpoint_api_free);
    EXPECT_EQ(api->handle(nullptr, nullptr), 403);
    EXPECT_TRUE(is_present(location + "/live.isml"));
  }
}

TEST(pubpoint_tree_removal, refusals_and_bounds)
{
  temp_dir_t dir;
  // With an empty root there is no folder to compare with, and the first two paths must be refused
  // for what they are. The last two are refused by the comparison: the folder must lie below the
  // root, neither equal to it nor above it.
  struct case_t
  {
    char const* name;
    std::string directory;
    std::string root;
  } const cases[] = {
    {"the file-system root", "/", ""},
    {"a relative path", "a/b", ""},
    {"the root itself", dir.path(), dir.path()},
    {"above the root", dir.path(), dir.file("x")},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    try
    {
      trov::remove_pubpoint_tree(c.directory, c.root);
      ADD_FAILURE() << "removed";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_API_FORBIDDEN);
    }
  }
  EXPECT_TRUE(is_present(dir.path()));

  // A tree deeper than the bound is not walked to its end.
  std::string deep = dir.file("pp");
  // Makes two folders more than the bound: for a bound of 10, i runs from 0 to 11 and adds 12. The
  // file at the bottom therefore lies clearly beyond it.
  for(unsigned i = 0; i <= trov::pubpoint_tree_max_depth + 1; ++i)
    deep += "/d";
  write_text(deep + "/f", "x");
  EXPECT_THROW(trov::remove_pubpoint_tree(dir.file("pp"), dir.path()), trov::exception);
  // Only the top folder is checked, since the exception says nothing about what was removed before
  // it.
  EXPECT_TRUE(is_present(dir.file("pp")));
}

TEST(pubpoint_tree_removal, a_publishing_point_folder_that_is_a_link_is_unlinked)
{
  temp_dir_t dir;
  write_text(dir.file("real/ch1/ch1.isml"), "x");
  ASSERT_EQ(::symlink(dir.file("real/ch1").c_str(), dir.file("ch1").c_str()), 0);
  // Here the folder to remove is itself the link. It lies below the root by its own path and is
  // unlinked, while the real folder with its manifest stays.
  trov::remove_pubpoint_tree(dir.file("ch1"), dir.path());
  EXPECT_FALSE(is_present(dir.file("ch1")));
  EXPECT_TRUE(is_present(dir.file("real/ch1/ch1.isml")));
}

} // namespace
