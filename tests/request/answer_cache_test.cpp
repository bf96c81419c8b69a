#include "request/answer_cache.h"
#include "request/kept_live_segment.h"
#include "request/kept_manifest.h"
#include "request/kept_segment_plan.h"
#include "request/kept_stored_segment.h"

#include "core/mp4_platform.h"
#include "core/query_options.h"
#include "io/answer_sources.h"
#include "io/db.h"
#include "io/db_read_pool.h"
#include "io/db_statement.h"
#include "io/mp4_handler_io_open.h"
#include "request/mp4_process.h"

#include "hls/hls_segment_test_util.h"
#include "manifest/ism_add_input_media.h"
#include "mp4/fresh_process_cache.h"
#include "request/request_test_context.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::input_media_t;
using trov_test::request_context_t;

using trov_test::fresh_process_cache_t;
using trov_test::process_cache;
using trov_test::rewrite_in_place;

struct answer_t
{
  int status = 0;
  std::string body;
  std::string etag;
  uint64_t expires = 0;
  uint64_t start = 0;
};

answer_t ask(std::string const& path, std::string const& query,
             void (*adjust)(mp4_process_context_t&) = nullptr)
{
  request_context_t request;
  request.set_request(path, query);
  if(adjust != nullptr)
    adjust(request.context);
  answer_t answer;
  answer.status = mp4_process(&request.context);
  std::vector<uint8_t> const body = request.body();
  answer.body.assign(body.begin(), body.end());
  answer.etag = request.context.buckets_->etag_;
  answer.expires = request.context.buckets_->expires_;
  answer.start = request.context.start_time_;
  return answer;
}

std::string smil(std::string const& video, std::string const& name)
{
  return "<smil><body><switch><video src=\"" + video + "\" trackName=\"" + name +
         "\"/></switch></body></smil>";
}

std::string media_bytes(char const* name)
{
  return trov_test::read_text_file(input_media_t::get().path(name));
}

// Each output asked twice gives the same answer, the second time from the
// kept one; the answers of different requests of one presentation are kept
// apart.
TEST(answer_cache, a_manifest_asked_again_is_the_kept_answer)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  fresh_process_cache_t const cache;
  trov_test::temp_dir_t dir;
  dir.write_file("v.mp4", media_bytes("movie.mp4"));
  std::string const path = dir.write_file(
    "p.ism", "<smil><body><switch><video src=\"v.mp4\"/><audio src=\"v.mp4\"/></switch></body></smil>");

  char const* const queries[] = {"file=p.m3u8", "file=Manifest",
                                 "file=p.m3u8&filter=type%3D%3D%22audio%22",
                                 "file=Manifest&filter=type%3D%3D%22audio%22"};
  std::vector<answer_t> first;
  for(char const* query : queries)
  {
    first.push_back(ask(path, query));
    ASSERT_EQ(first.back().status, 200) << query << "\n" << first.back().body;
  }
  for(std::size_t i = 0; i != first.size(); ++i)
  {
    SCOPED_TRACE(queries[i]);
    uint64_t const hits = process_cache().get_statistics().hits_;
    answer_t const again = ask(path, queries[i]);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first[i].body);
    EXPECT_EQ(again.etag, first[i].etag);
    EXPECT_EQ(process_cache().get_statistics().hits_, hits + 1) << "one lookup, kept";
    for(std::size_t j = 0; j != i; ++j)
      EXPECT_NE(again.body, first[j].body) << queries[j];
  }
}

std::vector<std::string> debug_lines;

void record_debug(void*, int level, char const* text)
{
  if(level == trov::log_level_debug)
    debug_lines.push_back(text);
}

void log_debug_lines(mp4_process_context_t& context)
{
  context.log_level_ = trov::log_level_debug;
  context.log_error_callback_ = record_debug;
}

// The movie boxes the request read from the files.
std::size_t movie_box_reads()
{
  std::size_t reads = 0;
  for(std::string const& line : debug_lines)
    reads += line.find("type=moov") != std::string::npos ? 1 : 0;
  return reads;
}

std::string replaced(std::string text, std::string const& from, std::string const& to)
{
  for(std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A query argument the module does not read (a client's token, a
// cache-buster) goes on into the answer's links, but the presentation
// behind it -- the server manifest, the tracks, each segment's bit rates --
// is the one kept from the first request: no file is read again. What the
// module reads (a filter, a manifest option) still makes its own answer.
TEST(answer_cache, arguments_the_module_does_not_read_reuse_the_presentation)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  fresh_process_cache_t const cache;
  trov_test::temp_dir_t dir;
  std::string const movie = dir.write_file("v.mp4", media_bytes("movie.mp4"));
  std::string const manifest = dir.write_file(
    "p.ism", "<smil><body><switch><video src=\"v.mp4\"/><audio src=\"v.mp4\"/></switch></body></smil>");

  // The first variant's media playlist, as the master names it.
  std::string media;
  std::istringstream master(ask(manifest, "file=p.m3u8").body);
  for(std::string line; media.empty() && std::getline(master, line);)
  {
    if(!line.empty() && line[0] != '#')
      media = "file=" + line;
  }
  ASSERT_FALSE(media.empty());

  struct row_t
  {
    char const* name;
    std::string path;
    std::string first;
    std::string second;
    // The second answer is the first with "token=a" spelled "token=b";
    // otherwise it differs from the first.
    bool same_but_token;
  };
  row_t const rows[] = {
    {"a token on a file's master", movie, "file=v.m3u8&token=a", "file=v.m3u8&token=b", true},
    {"a token on a manifest's master", manifest, "file=p.m3u8&token=a", "file=p.m3u8&token=b", true},
    {"a token on a media playlist", manifest, media + "&token=a", media + "&token=b", true},
    {"a token on a Smooth manifest", manifest, "file=Manifest&token=a", "file=Manifest&token=b",
     true},
    {"a filter", movie, "file=v.m3u8&token=a",
     "file=v.m3u8&token=a&filter=type%3D%3D%22audio%22", false},
    {"a manifest option", manifest, "file=p.m3u8&token=a",
     "file=p.m3u8&token=a&hls_client_manifest_version=4", false},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    trov_test::fresh_process_cache_t::reset();
    answer_t const first = ask(row.path, row.first);
    ASSERT_EQ(first.status, 200) << first.body;
    debug_lines.clear();
    answer_t const second = ask(row.path, row.second, log_debug_lines);
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(movie_box_reads(), 0u) << "the second request read the movie again";
    if(row.same_but_token)
    {
      EXPECT_NE(first.body.find("token=a"), std::string::npos) << first.body;
      EXPECT_EQ(second.body, replaced(first.body, "token=a", "token=b"));
    }
    else
    {
      EXPECT_NE(second.body, first.body);
    }
  }
}

// The manifest or its source changed on disk -- rewritten in place or
// another file renamed over it -- gives a fresh answer on the next request.
TEST(answer_cache, a_changed_file_gives_a_fresh_answer)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  fresh_process_cache_t const cache;
  trov_test::temp_dir_t dir;
  dir.write_file("v.mp4", media_bytes("video_100k.mp4"));
  std::string const path = dir.write_file("p.ism", smil("v.mp4", "aaaa"));

  answer_t const a = ask(path, "file=Manifest");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find("aaaa"), std::string::npos);
  EXPECT_EQ(ask(path, "file=Manifest").body, a.body);

  rewrite_in_place(path, smil("v.mp4", "bbbb"), 10);
  answer_t const b = ask(path, "file=Manifest");
  EXPECT_NE(b.body.find("bbbb"), std::string::npos) << b.body;
  EXPECT_NE(b.etag, a.etag);

  dir.rename_over("p.ism", smil("v.mp4", "cccc"));
  answer_t const c = ask(path, "file=Manifest");
  EXPECT_NE(c.body.find("cccc"), std::string::npos) << c.body;

  // Another bitrate behind the same manifest: renamed over, then in place.
  dir.rename_over("v.mp4", media_bytes("video_400k.mp4"));
  answer_t const d = ask(path, "file=Manifest");
  EXPECT_NE(d.body, c.body);
  EXPECT_NE(d.etag, c.etag);
  EXPECT_EQ(ask(path, "file=Manifest").body, d.body);
  rewrite_in_place(dir.file("v.mp4"), media_bytes("video_200k.mp4"), 20);
  answer_t const e = ask(path, "file=Manifest");
  EXPECT_NE(e.body, d.body);
  EXPECT_NE(e.body, c.body);

  // Gone: the request fails as it would without a kept answer.
  ASSERT_EQ(std::remove(dir.file("v.mp4").c_str()), 0);
  EXPECT_EQ(ask(path, "file=Manifest").status, 404);
}

// Every option the query reads enters the key of the answer, from the rows
// that read it: a request that sets any one of them is kept apart from one
// that does not, as is one with an argument that no row reads (it goes on
// into the answer's links).
TEST(answer_cache, every_option_the_query_reads_enters_the_key)
{
  auto key_of = [](std::string const& query) {
    request_context_t request;
    request.set_request("/p/p.ism", query);
    return trov::get_answer_key(request.context);
  };
  std::string const plain = key_of("file=p.m3u8");
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(key_of("file=p.m3u8"), plain);
  EXPECT_NE(key_of("file=p.m3u8&token=7"), plain);
  EXPECT_NE(key_of("file=p.m3u8&token=7"), key_of("file=p.m3u8&token=8"));
  for(trov::query_option_t const& row : trov::query_options)
  {
    SCOPED_TRACE(row.name_);
    std::string const name = row.name_;
    auto query = [&name](char const* value) {
      return name == "file" ? "file=" + std::string(value) + ".m3u8"
                            : "file=p.m3u8&" + name + "=" + value;
    };
    std::string const key = key_of(query("7"));
    EXPECT_FALSE(key.empty());
    EXPECT_NE(key, plain);
    // The value read enters as well; a switch reads none.
    bool const is_switch = row.kind_ == trov::query_option_kind_t::presence;
    EXPECT_EQ(key_of(query("8")) == key, is_switch);
  }
}

// Opens as the default does, but out of sight of the answer's notes.
trov_handler_io_t* open_elsewhere(mp4_process_context_t*, char const* url, uint32_t flags)
{
  return create_handler_io(nullptr, url, flags);
}

// What is made from more than the files, or asked other than by a plain
// read of a manifest, is made afresh every time.
TEST(answer_cache, answers_that_are_not_kept)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  fresh_process_cache_t const cache;
  trov_test::temp_dir_t dir;
  dir.write_file("v.mp4", media_bytes("video_100k.mp4"));
  std::string const plain = dir.write_file("p.ism", smil("v.mp4", "v"));
  std::string const vod2live = dir.write_file(
    "l.ism", "<smil><head><meta name=\"vod2live\" content=\"true\"/></head>"
             "<body><switch><video src=\"v.mp4\"/></switch></body></smil>");

  struct case_t
  {
    char const* name;
    std::string path;
    char const* query;
    void (*adjust)(mp4_process_context_t&);
    bool has_key; // false: not even looked up
    int status;
  };
  case_t const cases[] = {
    {"vod2live follows the clock", vod2live, "file=l.m3u8", nullptr, true, 200},
    {"a segment", plain, "file=p-1.ts", nullptr, false, 400},
    {"a post", plain, "file=p.m3u8", [](mp4_process_context_t& c) { c.is_post_ = 1; }, false, 200},
    {"another open callback", plain, "file=p.m3u8",
     [](mp4_process_context_t& c) { c.open_handler_callback_ = &open_elsewhere; }, false, 200},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    request_context_t request;
    request.set_request(c.path, c.query);
    if(c.adjust != nullptr)
      c.adjust(request.context);
    std::string const key = trov::get_answer_key(request.context);
    EXPECT_EQ(!key.empty(), c.has_key);
    EXPECT_EQ(mp4_process(&request.context), c.status) << request.result_text();
    if(!key.empty())
    {
      EXPECT_EQ(process_cache().find_record(key), nullptr);
    }
  }
}

// A kept answer's expiry is as far from its request as the first one's.
TEST(answer_cache, expiry_moves_with_the_request)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  fresh_process_cache_t const cache;
  trov_test::temp_dir_t dir;
  dir.write_file("v.mp4", media_bytes("video_100k.mp4"));
  std::string const path = dir.write_file("p.ism", smil("v.mp4", "v"));
  answer_t const first = ask(path, "file=Manifest");
  answer_t const again = ask(path, "file=Manifest");
  ASSERT_EQ(again.body, first.body);
  if(first.expires == 0)
  {
    EXPECT_EQ(again.expires, 0u);
  }
  else
  {
    EXPECT_EQ(again.expires - again.start, first.expires - first.start);
  }
}

// A file that was looked for and not there makes the answer stale once it
// appears; one noted twice with different versions makes it unrepeatable.
TEST(answer_sources, absent_files_and_changes_within_a_request)
{
  trov_test::temp_dir_t dir;
  std::string const path = dir.file("later.txt");
  request_context_t request;
  trov::answer_sources_t sources;
  request.context.answer_sources_ = &sources;
  trov::note_missing_resource(&request.context, trov::url_t(path));
  EXPECT_TRUE(trov::are_sources_unchanged(sources));
  dir.write_file("later.txt", "here now");
  EXPECT_FALSE(trov::are_sources_unchanged(sources));

  trov::answer_sources_t remote;
  request.context.answer_sources_ = &remote;
  trov::note_missing_resource(&request.context, trov::url_t("http://origin.example/a.mp4"));
  EXPECT_TRUE(remote.unrepeatable_);
  EXPECT_FALSE(trov::are_sources_unchanged(remote));
  request.context.answer_sources_ = nullptr;
}

// A database read through the process's kept connections is current while
// no other connection commits to it: a commit, the file removed, or the
// file replaced by another of the same name makes what was read stale.
TEST(answer_sources, a_database_read_is_stale_after_any_commit)
{
  enum change_t { commit, removal, replacement };
  struct case_t
  {
    char const* name;
    change_t change;
  };
  case_t const cases[] = {
    {"a commit", commit},
    {"the database removed", removal},
    {"the database made again under its name", replacement},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    trov_test::temp_dir_t dir;
    std::string const path = dir.file("p.db3");
    auto make = [&path](char const* value) {
      trov::db_t writer(trov::create_url_from_path(path),
                        trov::db_mode_write | trov::db_mode_create);
      trov::db_statement_t(writer, "create table t(v text)").execute();
      trov::db_statement_t(writer, std::string("insert into t values('") + value + "')")
        .execute();
    };
    make("a");
    request_context_t request;
    trov::answer_sources_t sources;
    request.context.answer_sources_ = &sources;
    {
      trov::db_lease_t db = trov::db_read_pool().borrow(trov::create_url_from_path(path));
      trov::note_database_read(request.context, *db);
      trov::db_statement_t(*db, "select v from t").step();
    }
    request.context.answer_sources_ = nullptr;
    ASSERT_EQ(sources.databases_.size(), 1u);
    // Asked again and again, with nothing written: still current.
    EXPECT_TRUE(trov::are_sources_unchanged(sources));
    EXPECT_TRUE(trov::are_sources_unchanged(sources));

    switch(c.change)
    {
    case commit: {
      trov::db_t writer(trov::create_url_from_path(path), trov::db_mode_write);
      trov::db_statement_t(writer, "insert into t values('b')").execute();
      break;
    }
    case removal:
      for(char const* suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
      break;
    case replacement:
      for(char const* suffix : {"", "-wal", "-shm"})
        std::remove((path + suffix).c_str());
      make("a");
      break;
    }
    EXPECT_FALSE(trov::are_sources_unchanged(sources));
  }
}

} // namespace

namespace {

// Which requests may have their live segment kept, and under which key: a
// segment or fragment of a live point, each under its own; never a
// manifest or playlist (kept by the database's change mark), nor a stored
// presentation's fragment.
TEST(answer_cache, a_live_segment_is_keyed_by_its_point_and_request)
{
  struct case_t
  {
    char const* path;
    char const* query;
    bool keyed;
  };
  case_t const cases[] = {
    { "/p/live.isml", "file=QualityLevels(1000)/Fragments(video=0)", true },
    { "/p/live.isml", "file=QualityLevels(1000)/Fragments(video=20000000)", true },
    { "/p/live.isml", "file=live-video=1000-3.ts", true },
    { "/p/other.isml", "file=live-video=1000-3.ts", true },
    { "/p/live.isml", "file=live-video=1000-3.ts&filter=type%3D%3D%22video%22", true },
    { "/p/live.isml", "file=live.m3u8", false },
    { "/p/live.isml", "file=Manifest", false },
    { "/p/live.isml", "file=live.mpd", false },
    { "/p/stored.ism", "file=QualityLevels(1000)/Fragments(video=0)", false },
    { "/p/stored.mp4", "file=stored-video=1000-3.ts", false },
  };
  // One server: the keys differ by the request alone.
  trov_test::test_global_context_t const server;
  std::vector<std::string> keys;
  for(case_t const& row : cases)
  {
    SCOPED_TRACE(std::string(row.path) + "?" + row.query);
    request_context_t request;
    request.context.global_context = &server.global;
    request.set_request(row.path, row.query);
    std::string const key = trov::get_live_segment_key(request.context);
    EXPECT_EQ(!key.empty(), row.keyed);
    if(key.empty())
      continue;
    for(std::string const& other : keys)
      EXPECT_NE(key, other);
    keys.push_back(key);
    // The same request, the same key.
    request_context_t again;
    again.context.global_context = &server.global;
    again.set_request(row.path, row.query);
    EXPECT_EQ(trov::get_live_segment_key(again.context), key);
  }
}

// The flat bytes of a kept segment, as the cache counts them.
struct sized_record_t : trov::cached_record_t
{
  explicit sized_record_t(std::size_t bytes) : bytes_(bytes) {}
  std::size_t memory_size() const override { return bytes_; }
  std::size_t bytes_;
};

// Live segments are held within their own bound, and however many are
// kept, the stored presentations' records stay.
TEST(answer_cache, live_segments_keep_within_their_own_bound)
{
  fresh_process_cache_t const cache;
  constexpr std::size_t bound = std::size_t(1) << 20;
  trov::set_segment_cache_limit(trov::live_segment_cache(), bound);
  process_cache().keep_record("stored", std::make_shared<sized_record_t>(4096));
  for(int i = 0; i != 64; ++i)
    trov::live_segment_cache().keep_record("segment-" + std::to_string(i),
                                           std::make_shared<sized_record_t>(100000));
  EXPECT_LE(trov::live_segment_cache().get_statistics().bytes_, bound);
  EXPECT_NE(trov::live_segment_cache().find_record("segment-63"), nullptr);
  EXPECT_EQ(trov::live_segment_cache().find_record("segment-0"), nullptr);
  EXPECT_NE(process_cache().find_record("stored"), nullptr);

  // 0 keeps none.
  trov::set_segment_cache_limit(trov::live_segment_cache(), 0);
  trov::live_segment_cache().keep_record("segment-x", std::make_shared<sized_record_t>(10));
  EXPECT_EQ(trov::live_segment_cache().find_record("segment-x"), nullptr);
  trov::set_segment_cache_limit(trov::live_segment_cache(),
                                trov::track_index_cache_t::default_max_bytes / 4);
}

// The kept segments of stored presentations, emptied for the span of one
// test, at their default bound.
struct fresh_segment_cache_t
{
  fresh_segment_cache_t() { reset(); }
  ~fresh_segment_cache_t() { reset(); }
  fresh_segment_cache_t(fresh_segment_cache_t const&) = delete;
  fresh_segment_cache_t& operator=(fresh_segment_cache_t const&) = delete;

  static void reset()
  {
    trov::stored_segment_cache().clear();
    trov::set_segment_cache_limit(trov::stored_segment_cache(),
                                  trov::track_index_cache_t::default_max_bytes / 4);
  }
};

// Waits until files written now are over a second old.
void settle()
{
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
}

// A presentation of one stored file whose video and audio samples
// interleave: each video sample is a run of its own in a segment.
// The files settle first: an answer over a file changed less than a second
// ago has a weak tag, and is not kept.
std::string interleaved_presentation(trov_test::temp_dir_t& dir)
{
  dir.write_file("v.mp4", media_bytes("movie.mp4"));
  std::string const path = dir.write_file(
    "p.ism", "<smil><body><switch><video src=\"v.mp4\"/><audio src=\"v.mp4\"/></switch></body></smil>");
  settle();
  return path;
}

// The video segment of each delivery that sends stored samples as they lie:
// a Smooth fragment, an MPEG-DASH segment, an fMP4 HLS segment.
std::vector<std::string> stored_segment_queries(std::string const& presentation)
{
  std::string const video = trov_test::track_specs(presentation, {"vide"});
  std::string const bitrate = video.substr(video.find('=') + 1);
  return {"file=QualityLevels(" + bitrate + ")/Fragments(video=0)",
          "file=dash/p-" + video + "-1.m4s", "file=hls/p-" + video + "-1.m4s"};
}

// The records of the server manifest that the request completed from their
// sources (one debug line each): none when a kept answer is sent.
std::size_t track_completions()
{
  std::size_t count = 0;
  for(std::string const& line : debug_lines)
    count += line.rfind("verify_and_update_smil_switch: ", 0) == 0 ? 1 : 0;
  return count;
}

std::string stored_segment_key(std::string const& path, std::string const& query)
{
  request_context_t request;
  request.set_request(path, query);
  return trov::get_stored_segment_key(request.context);
}

// The answer made afresh, nothing kept before or after it.
answer_t ask_afresh(std::string const& path, std::string const& query,
                    void (*adjust)(mp4_process_context_t&) = nullptr)
{
  trov::set_segment_cache_limit(trov::stored_segment_cache(), 0);
  answer_t const answer = ask(path, query, adjust);
  fresh_segment_cache_t::reset();
  return answer;
}

// A segment asked again is sent from what the first answer kept (its head
// and where its samples lie in the stored file): the bytes and the tag of
// the answer made afresh, one lookup, and the segments of one presentation
// kept apart.
TEST(answer_cache, a_stored_segment_asked_again_is_sent_from_its_kept_runs)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  fresh_process_cache_t const cache;
  fresh_segment_cache_t const segments;
  trov_test::temp_dir_t dir;
  std::string const path = interleaved_presentation(dir);
  std::vector<std::string> const queries = stored_segment_queries(path);

  std::vector<std::string> bodies;
  for(std::string const& query : queries)
  {
    SCOPED_TRACE(query);
    debug_lines.clear();
    answer_t const afresh = ask_afresh(path, query, log_debug_lines);
    ASSERT_EQ(afresh.status, 200) << afresh.body;
    ASSERT_GT(track_completions(), 0u) << "made afresh, the tracks are looked at";
    answer_t const first = ask(path, query);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, afresh.body);
    std::string const key = stored_segment_key(path, query);
    ASSERT_FALSE(key.empty());
    ASSERT_NE(trov::stored_segment_cache().find_record(key), nullptr) << "kept";

    for(int round = 0; round != 2; ++round)
    {
      uint64_t const hits = trov::stored_segment_cache().get_statistics().hits_;
      debug_lines.clear();
      answer_t const again = ask(path, query, log_debug_lines);
      EXPECT_EQ(again.status, 200);
      EXPECT_TRUE(again.body == afresh.body) << "the bytes of the answer made afresh";
      EXPECT_EQ(again.etag, afresh.etag);
      EXPECT_EQ(trov::stored_segment_cache().get_statistics().hits_, hits + 1);
      EXPECT_EQ(track_completions(), 0u) << "no track of the manifest looked at";
    }
    for(std::string const& other : bodies)
      EXPECT_NE(first.body, other);
    bodies.push_back(first.body);
  }
}

// The file with the payload of its media data box turned over, the boxes
// around it left; the file as it is when it has none.
std::string turn_media_data(std::string file)
{
  std::size_t const mdat = file.find("mdat");
  if(mdat == std::string::npos || mdat < 4)
    return file;
  std::size_t const mdat_size = std::size_t(uint8_t(file[mdat - 4])) << 24 |
                                std::size_t(uint8_t(file[mdat - 3])) << 16 |
                                std::size_t(uint8_t(file[mdat - 2])) << 8 |
                                std::size_t(uint8_t(file[mdat - 1]));
  if(mdat - 4 + mdat_size > file.size())
    return file;
  for(std::size_t i = mdat + 4; i != mdat - 4 + mdat_size; ++i)
    file[i] = static_cast<char>(file[i] ^ 0x5A);
  return file;
}

// Every change of the stored file -- other bytes of the same size, even
// within the same second, a truncation, its removal -- is seen by the next
// request: a kept segment is never sent over files that changed.
TEST(answer_cache, a_kept_stored_segment_follows_every_change_of_its_file)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  fresh_process_cache_t const cache;
  fresh_segment_cache_t const segments;
  trov_test::temp_dir_t dir;
  std::string const path = interleaved_presentation(dir);
  std::string const media = dir.file("v.mp4");
  std::string const original = trov_test::read_text_file(media);
  std::string const query = stored_segment_queries(path).front();

  answer_t const first = ask(path, query);
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(ask(path, query).body, first.body);

  // Other sample bytes, the same size and modification time.
  std::string const changed = turn_media_data(original);
  ASSERT_NE(changed, original);
  trov_test::rewrite_in_place(media, changed, 0);
  answer_t const second = ask(path, query);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_NE(second.body, first.body);
  EXPECT_NE(second.etag, first.etag);
  EXPECT_TRUE(second.body == ask_afresh(path, query).body);
  EXPECT_TRUE(ask(path, query).body == second.body);

  // Truncated: whatever the answer, not the kept one.
  ASSERT_EQ(ask(path, query).body, second.body);
  ASSERT_EQ(::truncate(media.c_str(), static_cast<off_t>(original.size() / 3)), 0);
  answer_t const cut = ask(path, query);
  EXPECT_NE(cut.status, 200) << "the movie box is gone with the end of the file";
  EXPECT_NE(cut.body, second.body);

  // Restored, then gone.
  trov_test::rewrite_in_place(media, original, 1);
  EXPECT_TRUE(ask(path, query).body == first.body);
  ASSERT_EQ(std::remove(media.c_str()), 0);
  EXPECT_EQ(ask(path, query).status, 404);
}

// The samples the request loaded from its media files (one debug line per
// track): none when a segment is written from what was kept of it.
std::size_t sample_loads()
{
  std::size_t count = 0;
  for(std::string const& line : debug_lines)
    count += line.rfind("load_samples: url=", 0) == 0 ? 1 : 0;
  return count;
}

// A server manifest over v.mp4 (video and audio) with `head` in its head.
std::string movie_manifest(std::string const& head)
{
  return "<smil><head>" + head + "</head><body><switch><video src=\"v.mp4\"/>"
         "<audio src=\"v.mp4\"/></switch></body></smil>";
}

// The hls key group of a presentation protected by `playout` ("aes",
// "sample_aes") with the content key `key` (32 hexadecimal digits).
std::string hls_key_head(char const* playout, char const* key)
{
  return std::string("<meta name=\"hls_playout\" content=\"") + playout +
         "\"/><paramGroup id=\"hls\">"
         "<meta name=\"key_id\" content=\"B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF\"/>"
         "<meta name=\"content_key\" content=\"" + key + "\"/>"
         "<meta name=\"license_server_url\" content=\"http://127.0.0.1/k.key\"/></paramGroup>";
}

char const first_key[] = "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF";
char const other_key[] = "00112233445566778899AABBCCDDEEFF";

// A key document giving HLS AES-128 with the content key whose base64 is
// `secret`.
std::string hls_cpix(char const* secret)
{
  return std::string(
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<cpix:CPIX xmlns:cpix=\"urn:dashif:org:cpix\" "
           "xmlns:pskc=\"urn:ietf:params:xml:ns:keyprov:pskc\"><cpix:ContentKeyList>"
           "<cpix:ContentKey kid=\"a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf\"><cpix:Data>"
           "<pskc:Secret><pskc:PlainValue>") + secret +
         "</pskc:PlainValue></pskc:Secret></cpix:Data></cpix:ContentKey>"
         "</cpix:ContentKeyList><cpix:DRMSystemList>"
         "<cpix:DRMSystem kid=\"a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf\" "
         "systemId=\"81376844-f976-481e-a84e-cc25d39b0b33\">"
         "<cpix:HLSSignalingData playlist=\"media\">"
         "I0VYVC1YLUtFWTpNRVRIT0Q9QUVTLTEyOCxVUkk9Ii9rZXlzL21vdmllLmtleSIK"
         "</cpix:HLSSignalingData></cpix:DRMSystem></cpix:DRMSystemList></cpix:CPIX>";
}

// The presentations of the made segments, over one stored file: in the
// clear (p.ism), AES-128 and SAMPLE-AES from the manifest's key group
// (a.ism, s.ism) and AES-128 from a key document (k.ism, keys.cpix).
void made_segment_presentations(trov_test::temp_dir_t& dir)
{
  dir.write_file("a.ism", movie_manifest(hls_key_head("aes", first_key)));
  dir.write_file("s.ism", movie_manifest(hls_key_head("sample_aes", first_key)));
  dir.write_file("keys.cpix", hls_cpix("MDEyMzQ1Njc4OWFiY2RlZg=="));
  dir.write_file("k.ism", movie_manifest("<meta name=\"hls_cpix\" content=\"keys.cpix\"/>"));
  interleaved_presentation(dir);
}

// A segment of each kind whose bytes are made for every answer, by its
// presentation.
struct made_segment_t
{
  char const* name;
  char const* ism;
  std::string query;
};

std::vector<made_segment_t> made_segments(std::string const& plain)
{
  std::string const both = trov_test::track_specs(plain, {"soun", "vide"});
  std::string const audio = trov_test::track_specs(plain, {"soun"});
  return {
    {"a TS segment", "p.ism", "file=p-" + both + "-1.ts"},
    {"an AES-128 TS segment", "a.ism", "file=a-" + both + "-1.ts"},
    {"a SAMPLE-AES TS segment", "s.ism", "file=s-" + both + "-1.ts"},
    {"an AES-128 TS segment of a key document", "k.ism", "file=k-" + both + "-1.ts"},
    {"a packed-audio segment", "p.ism", "file=p-" + audio + "-1.aac"},
    {"a SAMPLE-AES packed-audio segment", "s.ism", "file=s-" + audio + "-1.aac"},
    {"an HDS fragment", "p.ism", "file=p-" + both + "-Seg1-Frag1"},
  };
}

// A segment whose bytes are made for every answer (transport-stream
// packets, clear or encrypted, packed audio, FLV tags), asked again, is
// written from what the first answer kept of it: the bytes and the tag of
// the answer made afresh, one lookup, no track of the manifest looked at
// and no sample loaded.
TEST(answer_cache, a_made_segment_asked_again_is_written_from_its_kept_plan)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  fresh_process_cache_t const cache;
  fresh_segment_cache_t const segments;
  trov_test::temp_dir_t dir;
  made_segment_presentations(dir);

  std::vector<std::string> bodies;
  for(made_segment_t const& segment : made_segments(dir.file("p.ism")))
  {
    SCOPED_TRACE(segment.name);
    std::string const path = dir.file(segment.ism);
    debug_lines.clear();
    answer_t const afresh = ask_afresh(path, segment.query, log_debug_lines);
    ASSERT_EQ(afresh.status, 200) << segment.query << " " << ::testing::PrintToString(debug_lines);
    ASSERT_GT(sample_loads(), 0u) << "made afresh, the samples are loaded";
    ASSERT_FALSE(afresh.etag.empty());
    answer_t const first = ask(path, segment.query);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_TRUE(first.body == afresh.body);
    std::string const key = trov::get_segment_plan_key(stored_segment_key(path, segment.query));
    ASSERT_FALSE(key.empty());
    ASSERT_NE(trov::stored_segment_cache().find_record(key), nullptr) << "kept";

    for(int round = 0; round != 2; ++round)
    {
      uint64_t const hits = trov::stored_segment_cache().get_statistics().hits_;
      debug_lines.clear();
      answer_t const again = ask(path, segment.query, log_debug_lines);
      EXPECT_EQ(again.status, 200);
      EXPECT_TRUE(again.body == afresh.body) << "the bytes of the answer made afresh";
      EXPECT_EQ(again.etag, afresh.etag);
      EXPECT_EQ(trov::stored_segment_cache().get_statistics().hits_, hits + 1);
      EXPECT_EQ(track_completions(), 0u) << "no track of the manifest looked at";
      EXPECT_EQ(sample_loads(), 0u) << "the segment not opened again";
    }
    for(std::string const& other : bodies)
      EXPECT_NE(first.body, other);
    bodies.push_back(first.body);
  }
}

// Every file a made segment is made from -- its media file, its server
// manifest, its key document -- rewritten in place (the same size, even
// the same modification time), replaced or only touched, makes the next
// answer afresh from the files as they are now, never the kept one.
TEST(answer_cache, a_kept_plan_follows_every_change_of_its_files)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  fresh_process_cache_t const cache;
  fresh_segment_cache_t const segments;
  trov_test::temp_dir_t dir;
  made_segment_presentations(dir);
  std::vector<made_segment_t> const all = made_segments(dir.file("p.ism"));
  std::string const media = trov_test::read_text_file(dir.file("v.mp4"));
  std::string const turned = turn_media_data(media);
  ASSERT_NE(turned, media);

  struct change_t
  {
    char const* name;
    std::size_t segment; // in made_segments
    char const* file;
    std::string bytes; // empty: the file's own, touched
    bool in_place;
    bool same_answer; // the files give the first answer's bytes again
  };
  change_t const changes[] = {
    {"the media file of a TS segment", 0, "v.mp4", turned, true, false},
    {"the media file of an HDS fragment", 6, "v.mp4", turned, true, false},
    {"the media file of a packed-audio segment", 4, "v.mp4", turned, true, false},
    {"the media file replaced by its copy", 0, "v.mp4", media, false, true},
    {"the media file of an HDS fragment touched", 6, "v.mp4", "", true, true},
    {"the key document touched", 3, "keys.cpix", "", true, true},
    {"the key of the server manifest", 1, "a.ism", movie_manifest(hls_key_head("aes", other_key)),
     true, false},
    {"the SAMPLE-AES key", 2, "s.ism", movie_manifest(hls_key_head("sample_aes", other_key)),
     false, false},
    {"the key document", 3, "keys.cpix", hls_cpix("MTIzNDU2Nzg5MGFiY2RlZg=="), true, false},
    {"the server manifest replaced by its copy", 0, "p.ism",
     trov_test::read_text_file(dir.file("p.ism")), false, true},
  };
  for(change_t const& change : changes)
  {
    SCOPED_TRACE(change.name);
    made_segment_t const& segment = all[change.segment];
    std::string const path = dir.file(segment.ism);
    std::string const file = dir.file(change.file);
    std::string const before = trov_test::read_text_file(file);
    answer_t const first = ask(path, segment.query);
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_TRUE(ask(path, segment.query).body == first.body);
    ASSERT_NE(trov::stored_segment_cache().find_record(
                trov::get_segment_plan_key(stored_segment_key(path, segment.query))),
              nullptr);

    std::string const bytes = change.bytes.empty() ? before : change.bytes;
    if(change.in_place)
      rewrite_in_place(file, bytes, change.bytes.empty() ? 5 : 0);
    else
      dir.rename_over(change.file, bytes);
    debug_lines.clear();
    answer_t const changed = ask(path, segment.query, log_debug_lines);
    EXPECT_GT(sample_loads(), 0u) << "made afresh";
    answer_t const afresh = ask_afresh(path, segment.query);
    EXPECT_EQ(changed.status, afresh.status);
    EXPECT_TRUE(changed.body == afresh.body);
    EXPECT_EQ(changed.status == 200 && changed.body == first.body, change.same_answer);

    dir.rename_over(change.file, before);
    settle();
    EXPECT_TRUE(ask(path, segment.query).body == first.body);
  }
}

// Only a head in memory and the stored samples as they lie, or a writer's
// plan, are kept: a cenc segment's samples pass through the cipher, and its
// writer leaves no plan; manifests are kept whole elsewhere, a
// live point's segments by its database, and what is not a plain read of
// stored files is never looked up.
TEST(answer_cache, stored_segments_that_are_not_kept)
{
  QUILLON_REQUIRE_INPUT_MEDIA();
  fresh_process_cache_t const cache;
  fresh_segment_cache_t const segments;
  trov_test::temp_dir_t dir;
  // Written before the presentation settles, so that no tag is weak.
  std::string const cenc = dir.write_file(
    "c.ism", "<smil><head><paramGroup id=\"widevine\">"
             "<meta name=\"key_id\" content=\"D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF\"/>"
             "<meta name=\"content_key\" content=\"E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEF\"/>"
             "</paramGroup></head><body><switch><video src=\"v.mp4\"/>"
             "<audio src=\"v.mp4\"/></switch></body></smil>");
  std::string const plain = interleaved_presentation(dir);
  std::string const video = trov_test::track_specs(plain, {"vide"});

  struct case_t
  {
    char const* name;
    std::string path;
    std::string query;
    void (*adjust)(mp4_process_context_t&);
    bool has_key; // false: not even looked up
    int status;
  };
  case_t const cases[] = {
    {"a cenc segment", cenc, "file=dash/c-" + video + "-1.m4s", nullptr, true, 200},
    {"an initialisation segment", plain, "file=dash/p-" + video + ".dash", nullptr, true, 200},
    {"a manifest", plain, "file=Manifest", nullptr, false, 200},
    {"a post", plain, "file=dash/p-" + video + "-1.m4s",
     [](mp4_process_context_t& c) { c.is_post_ = 1; }, false, 200},
    {"another open callback", plain, "file=dash/p-" + video + "-1.m4s",
     [](mp4_process_context_t& c) { c.open_handler_callback_ = &open_elsewhere; }, false, 200},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    for(int round = 0; round != 2; ++round)
    {
      request_context_t request;
      request.set_request(c.path, c.query);
      if(c.adjust != nullptr)
        c.adjust(request.context);
      std::string const key = trov::get_stored_segment_key(request.context);
      EXPECT_EQ(!key.empty(), c.has_key);
      EXPECT_EQ(mp4_process(&request.context), c.status) << request.result_text();
      if(!key.empty())
      {
        EXPECT_EQ(trov::stored_segment_cache().find_record(key), nullptr);
      }
    }
  }
  EXPECT_EQ(trov::stored_segment_cache().get_statistics().entries_, 0u);
}

} // namespace
