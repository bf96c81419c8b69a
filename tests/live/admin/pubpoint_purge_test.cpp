// Purging a publishing point filled by ingest: which fragment rows go and
// which archive segment files with them, the requests that are refused,
// the purge of ingest that keeps the manifest's archive, and a purge
// racing an ingest that appends (no row may be left without its bytes).
#include "live/admin/pubpoint_purge.h"

#include "core/mp4_exception.h"
#include "core/mp4_named_mutex.h"
#include "core/mp4_options.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "io/db_transaction.h"
#include "live/ingest/pubpoint_database.h"
#include "live/ingest/pubpoint_input_stream.h"
#include "live/pubpoint_locks.h"
#include "live/admin/purge_range.h"

#include "live/ingest_request.h"
#include "live/pubpoint_fill.h"
#include "live/pubpoint_meta_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using trov_test::pubpoint_dir_t;
using request_t = trov_test::ingest_request_t;

// A metadata stream of `count` fragments of `step` seconds from `first`
// seconds on (timescale 1000).
std::string header() { return trov_test::meta_stream_header(); }

std::string fragment(uint32_t k, uint64_t seconds, uint32_t step)
{
  return trov_test::meta_stream_fragment(
    k + 1, seconds * 1000, step * 1000,
    trov_test::meta_cue("urn:example:purge", k, seconds * 1000));
}

std::string meta_body(uint32_t count, uint64_t first, uint32_t step)
{
  std::string body = header();
  for(uint32_t k = 0; k < count; ++k)
    body += fragment(k, first + uint64_t(k) * step, step);
  return body;
}

// Archive segments of 60 s, kept by the manifest (no purge by ingest).
trov::url_args_t const archived = {{"archiving", "true"}, {"archive_segment_length", "60"}};

struct outcome_t
{
  int status = 0;
  trov_result result = TROV_OK;
  std::string text;
};

class purge_test : public ::testing::Test
{
protected:
  void fill(std::string const& stream, uint32_t count, uint64_t first, uint32_t step,
            trov::url_args_t const& args = archived)
  {
    dir_->ingest("Streams(" + stream + ")", meta_body(count, first, step), args);
  }

  // A POST of `purge` with `query`.
  outcome_t purge(std::string const& query, uint32_t wait_ms = 2000)
  {
    request_t request(dir_->isml(), "purge");
    EXPECT_TRUE(request.context.options_->parse(query.data(), query.size())) << query;
    return run(request, wait_ms);
  }

  static outcome_t run(request_t& request, uint32_t wait_ms = 2000)
  {
    outcome_t out;
    out.status = trov::pubpoint_purge(request.context, wait_ms);
    out.result = request.context.result_;
    out.text = request.context.result_text_;
    return out;
  }

  // The stored fragment times of `stream`, in seconds.
  std::vector<uint64_t> seconds(std::string const& stream)
  {
    auto db = dir_->open_database();
    trov::db_statement_t select(*db, "select f.time/s.timescale from fragments f join "
                                     "streams s on s.id=f.stream_id where s.name=? "
                                     "order by f.time");
    select << stream + ".ismv";
    std::vector<uint64_t> out;
    while(select.step())
    {
      uint64_t time = 0;
      select >> time;
      out.push_back(time);
    }
    return out;
  }

  // The media files of the publishing point.
  std::set<std::string> media_files() const
  {
    std::set<std::string> out;
    for(auto const& entry : std::filesystem::directory_iterator(dir_->media("")))
      if(entry.path().extension() == ".ismv")
        out.insert(entry.path().filename().string());
    return out;
  }

  // An empty publishing point in place of the current one.
  void fresh_dir()
  {
    dir_.reset(); // its lock directory setting goes before the next's
    dir_ = std::make_unique<pubpoint_dir_t>();
  }

  std::unique_ptr<pubpoint_dir_t> dir_ = std::make_unique<pubpoint_dir_t>();
};

std::vector<uint64_t> span(uint64_t first, uint64_t end, uint64_t step)
{
  std::vector<uint64_t> out;
  for(uint64_t t = first; t < end; t += step)
    out.push_back(t);
  return out;
}

std::set<std::string> segment_files(std::string const& stream, std::vector<uint32_t> const& segments)
{
  std::set<std::string> out;
  for(uint32_t segment : segments)
    out.insert(segment == 0 ? stream + ".ismv"
                            : stream + "-" + std::to_string(segment) + ".ismv");
  return out;
}

// 600 s in 10 s fragments, archive segments of 60 s: the rows and the
// files that stay after each range.
TEST_F(purge_test, removes_the_rows_of_the_range_and_the_files_of_whole_segments)
{
  struct row_t
  {
    char const* query;
    std::vector<uint64_t> kept;
    std::vector<uint32_t> kept_segments;
  };
  auto join = [](std::vector<uint64_t> a, std::vector<uint64_t> const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<row_t> const rows = {
    // A begin alone keeps that much before the end of the longest stream.
    {"t=60", span(540, 600, 10), {9}},
    {"vbegin=0", {}, {}},
    // Begin and end inside segments: those files stay.
    {"vbegin=90&vend=250", join(span(0, 90, 10), span(250, 600, 10)), {0, 1, 4, 5, 6, 7, 8, 9}},
    {"vbegin=30&vend=120", join(span(0, 30, 10), span(120, 600, 10)), {0, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"t=60-180", join(span(0, 60, 10), span(180, 600, 10)), {0, 3, 4, 5, 6, 7, 8, 9}},
    {"vbegin=595&vend=600", span(0, 600, 10), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"vbegin=300&vend=300", span(0, 600, 10), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    // Microseconds round half up to the timescale: 50.0005 s is 50 001 ms,
    // 50.0004 s 50 000 ms.
    {"vbegin=0&vend=50.0005", span(60, 600, 10), {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"vbegin=0&vend=50.0004", span(50, 600, 10), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"vbegin=540&vend=100000", span(0, 540, 10), {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.query);
    fresh_dir();
    fill("meta", 60, 0, 10);
    ASSERT_EQ(media_files(), segment_files("meta", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    outcome_t const out = purge(row.query);
    EXPECT_EQ(out.status, 200) << out.text;
    EXPECT_EQ(seconds("meta"), row.kept);
    EXPECT_EQ(media_files(), segment_files("meta", row.kept_segments));
  }
}

// Without archive segments a stream has one file: it goes only with all of
// the stream's fragments.
TEST_F(purge_test, keeps_the_single_file_unless_every_fragment_goes)
{
  struct row_t
  {
    char const* query;
    std::vector<uint64_t> kept;
    bool file_kept;
  };
  row_t const rows[] = {
    {"vbegin=100&vend=200", [] {
       std::vector<uint64_t> kept = span(0, 100, 10);
       for(uint64_t t : span(200, 600, 10))
         kept.push_back(t);
       return kept;
     }(), true},
    {"vbegin=0&vend=590", {590}, true},
    {"vbegin=10&vend=600", {0}, true},
    {"vbegin=0&vend=600", {}, false},
    {"vbegin=0", {}, false},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.query);
    fresh_dir();
    fill("meta", 60, 0, 10, {{"archiving", "true"}});
    outcome_t const out = purge(row.query);
    EXPECT_EQ(out.status, 200) << out.text;
    EXPECT_EQ(seconds("meta"), row.kept);
    EXPECT_EQ(media_files(), row.file_kept ? std::set<std::string>{"meta.ismv"}
                                           : std::set<std::string>{});
  }
}

TEST_F(purge_test, leaves_a_stream_without_fragments_in_the_range_untouched)
{
  fill("meta", 60, 0, 10);
  fill("short", 10, 0, 10);
  outcome_t const out = purge("vbegin=200&vend=400");
  EXPECT_EQ(out.status, 200) << out.text;
  EXPECT_EQ(seconds("short"), span(0, 100, 10));
  std::vector<uint64_t> kept = span(0, 200, 10);
  for(uint64_t t : span(400, 600, 10))
    kept.push_back(t);
  EXPECT_EQ(seconds("meta"), kept);
  std::set<std::string> files = segment_files("meta", {0, 1, 2, 3, 6, 7, 8, 9});
  files.insert("short.ismv");
  files.insert("short-1.ismv");
  EXPECT_EQ(media_files(), files);
}

// Two encoders pushing at once interleave their rows: the fragments of one
// have isolated ids, deleted 32 at a time by the list statement (37 = 32 +
// a final list of 5 padded with NULLs); the other's rows stay.
TEST_F(purge_test, deletes_isolated_ids_in_lists_of_32)
{
  request_t first(dir_->isml(), "Streams(a)", archived);
  request_t second(dir_->isml(), "Streams(b)", archived);
  auto a = trov::create_pubpoint_input_stream(first.context);
  auto b = trov::create_pubpoint_input_stream(second.context);
  // Each piece is followed by a pause of its body, as two encoders taking
  // turns give: the server tells the stream, which stores what it holds.
  auto insert = [](trov::pubpoint_input_stream_t& stream, std::string const& bytes) {
    auto const* data = reinterpret_cast<uint8_t const*>(bytes.data());
    stream.insert(data, data + bytes.size());
    stream.flush();
  };
  insert(*a, header());
  insert(*b, header());
  for(uint32_t k = 0; k < 37; ++k)
  {
    insert(*a, fragment(k, 10 * k, 10));
    insert(*b, fragment(k, 1000 + 10 * k, 10));
  }
  {
    auto db = dir_->open_database();
    trov::db_statement_t select(*db, "select count(*) from fragments f, fragments g where "
                                     "g.id=f.id+1 and f.stream_id=g.stream_id");
    ASSERT_TRUE(select.step());
    int64_t adjacent = 0;
    select >> adjacent;
    ASSERT_EQ(adjacent, 0) << "the ids of a stream are not isolated";
  }

  outcome_t const out = purge("vbegin=0&vend=500");
  EXPECT_EQ(out.status, 200) << out.text;
  EXPECT_EQ(seconds("a"), std::vector<uint64_t>{});
  EXPECT_EQ(seconds("b"), span(1000, 1370, 10));
  std::set<std::string> const files = media_files();
  EXPECT_EQ(files, segment_files("b", {16, 17, 18, 19, 20, 21, 22}));
}

// More run ids than one transaction takes: the run goes on in the next
// batch, after the pause, and every row of the range goes.
TEST_F(purge_test, splits_a_long_run_over_batches)
{
  fill("meta", 3, 0, 10);
  {
    auto db = dir_->open_database();
    trov::db_transaction_t transaction(*db, trov::db_transaction_t::immediate);
    trov::db_statement_t insert(*db, "insert into fragments(stream_id, time, duration, offset, "
                                     "moof_size, mdat_size) select stream_id, ?, 1, 0, 0, 0 "
                                     "from fragments limit 1");
    for(uint64_t k = 0; k < 65536 + 10; ++k)
    {
      insert << 30000 + k;
      insert.execute();
      insert.reset();
    }
    transaction.commit();
  }
  outcome_t const out = purge("vbegin=10&vend=200");
  EXPECT_EQ(out.status, 200) << out.text;
  EXPECT_EQ(seconds("meta"), std::vector<uint64_t>{0});
}

// Ingest keeps the archive the manifest asks for once a fragment opens a
// new segment file: dvr 120 s, segments of 60 s, 250 s pushed keeps from
// 120 s on (250 - 120 = 130, rounded down to 120).
TEST_F(purge_test, ingest_keeps_the_manifest_archive)
{
  struct row_t
  {
    char const* name;
    trov::url_args_t args;
    uint32_t count;
    uint32_t step;
    std::vector<uint64_t> kept;
    std::vector<uint32_t> kept_segments;
  };
  row_t const rows[] = {
    {"dvr window", {{"dvr_window_length", "120"}, {"archive_segment_length", "60"}},
     25, 10, span(120, 250, 10), {2, 3, 4}},
    {"archive length", {{"archiving", "true"}, {"archive_length", "180"},
                        {"dvr_window_length", "120"}, {"archive_segment_length", "60"}},
     25, 10, span(60, 250, 10), {1, 2, 3, 4}},
    {"archiving without a length", {{"archiving", "true"}, {"archive_segment_length", "60"}},
     25, 10, span(0, 250, 10), {0, 1, 2, 3, 4}},
    // Fragments longer than a segment: the cut (240 s at 300 s) would lie
    // after the start of the fragment just written (200 s); the segment
    // being written keeps its row and its file.
    {"long fragments", {{"dvr_window_length", "0"}, {"archive_segment_length", "60"}},
     3, 100, {200}, {3}},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    fresh_dir();
    fill("meta", row.count, 0, row.step, row.args);
    EXPECT_EQ(seconds("meta"), row.kept);
    EXPECT_EQ(media_files(), segment_files("meta", row.kept_segments));
  }
}

// A file shared by two tracks of a stream stays while one of them keeps a
// fragment in it: the second track's fragment at 59 s lies after the end.
TEST_F(purge_test, keeps_a_segment_another_track_still_uses)
{
  fill("meta", 60, 0, 10);
  {
    auto db = dir_->open_database();
    trov::db_statement_t copy(*db, "insert into streams(name, state, duration, system_bitrate, "
                                   "track_id, track_name, timescale, updated_at, expires_at) "
                                   "select name, state, duration, system_bitrate, 2, "
                                   "'second', timescale, updated_at, expires_at from streams");
    copy.execute();
    trov::db_statement_t insert(*db, "insert into fragments(stream_id, time, duration, offset, "
                                     "moof_size, mdat_size) select f.stream_id + 1, f.time + "
                                     "9000, f.duration, f.offset, f.moof_size, f.mdat_size "
                                     "from fragments f");
    insert.execute();
  }
  outcome_t const out = purge("vbegin=0&vend=58");
  EXPECT_EQ(out.status, 200) << out.text;
  EXPECT_EQ(seconds("meta").front(), 59u);
  EXPECT_EQ(media_files().count("meta.ismv"), 1u);
}

// Requests that purge nothing, and why.
TEST_F(purge_test, refuses_a_range_it_cannot_use)
{
  fill("meta", 60, 0, 10);
  struct row_t
  {
    char const* query;
    int status;
    trov_result result;
    char const* text;
  };
  row_t const rows[] = {
    {"", 400, TROV_INVALID_TIME, "Missing time spec"},
    {"file=purge", 400, TROV_INVALID_TIME, "Missing time spec"},
    {"vend=100", 400, TROV_INVALID_TIME, "needs a begin"},
    {"t=601", 404, TROV_404, "Nothing to purge"},
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.query);
    outcome_t const out = purge(row.query);
    EXPECT_EQ(out.status, row.status);
    EXPECT_EQ(out.result, row.result);
    EXPECT_NE(out.text.find(row.text), std::string::npos) << out.text;
  }

  // The query parser refuses an end before the begin; the purge does too.
  request_t request(dir_->isml(), "purge");
  request.context.options_->begin = 100000000;
  request.context.options_->end = 50000000;
  outcome_t const out = run(request);
  EXPECT_EQ(out.status, 400);
  EXPECT_EQ(out.result, TROV_INVALID_TIME);
  EXPECT_EQ(seconds("meta"), span(0, 600, 10));
}

TEST_F(purge_test, answers_not_found_without_streams_database_or_manifest)
{
  fill("meta", 3, 0, 10);
  {
    auto db = dir_->open_database();
    trov::db_statement_t clear(*db, "delete from fragments");
    clear.execute();
    trov::db_statement_t streams(*db, "delete from streams");
    streams.execute();
  }
  outcome_t out = purge("t=60");
  EXPECT_EQ(out.status, 404);
  EXPECT_EQ(out.text, "No streams available");

  std::filesystem::remove(dir_->database());
  out = purge("vbegin=0");
  EXPECT_EQ(out.status, 404) << out.text;
  EXPECT_FALSE(std::filesystem::exists(dir_->database())) << "the purge made a database";

  std::filesystem::remove(dir_->isml());
  out = purge("vbegin=0");
  EXPECT_EQ(out.status, 404) << out.text;
}

// A stream whose append lock stays taken: the purge gives up after its
// wait and changes nothing.
TEST_F(purge_test, answers_busy_while_a_stream_appends)
{
  fill("meta", 6, 0, 10);
  trov::ism_t const ism(trov::pubpoint_manifest_url(dir_->isml().c_str()));
  std::string const name = trov::stream_append_lock_name(ism.get_database_url(), "meta.ismv");
  std::atomic<bool> locked{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    trov::named_mutex_t lock(name);
    lock.lock();
    locked = true;
    while(!release)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while(!locked)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  outcome_t const out = purge("vbegin=0", 100);
  release = true;
  holder.join();
  EXPECT_EQ(out.status, 503);
  EXPECT_NE(out.text.find("Publishing point busy"), std::string::npos) << out.text;
  EXPECT_EQ(seconds("meta"), span(0, 60, 10));
}

// Every stored row's bytes are in its segment file: the file is long
// enough and a moof starts at the row's offset.
void expect_rows_have_bytes(pubpoint_dir_t const& dir, uint32_t segment_seconds)
{
  auto db = dir.open_database();
  trov::db_statement_t select(*db, "select s.name, f.time/(?*s.timescale), f.offset, "
                                   "f.offset+f.moof_size+f.mdat_size from fragments f "
                                   "join streams s on s.id=f.stream_id");
  select << segment_seconds;
  while(select.step())
  {
    std::string name;
    uint64_t segment = 0;
    uint64_t offset = 0;
    uint64_t end = 0;
    select >> name >> segment >> offset >> end;
    std::string const file =
      segment == 0 ? name : name.substr(0, name.size() - 5) + "-" + std::to_string(segment) + ".ismv";
    std::ifstream in(dir.media(file), std::ios::binary);
    ASSERT_TRUE(in.good()) << "a row at " << offset << " without its file " << file;
    in.seekg(0, std::ios::end);
    ASSERT_GE(uint64_t(in.tellg()), end) << file << " is short";
    in.seekg(static_cast<std::streamoff>(offset + 4));
    char type[4] = {};
    in.read(type, 4);
    EXPECT_EQ(std::string(type, 4), "moof") << file << " at " << offset;
  }
}

// Purges of everything while an encoder pushes, fragment by fragment, into
// short segments: at every point each row still has its bytes.
TEST_F(purge_test, racing_an_ingest_never_leaves_a_row_without_its_bytes)
{
  trov::url_args_t const args = {{"archiving", "true"}, {"archive_segment_length", "5"}};
  std::atomic<bool> done{false};
  std::string failure;
  std::thread encoder([&] {
    try
    {
      request_t request(dir_->isml(), "Streams(meta)", args);
      auto stream = trov::create_pubpoint_input_stream(request.context);
      std::string const head = header();
      auto const* data = reinterpret_cast<uint8_t const*>(head.data());
      stream->insert(data, data + head.size());
      for(uint32_t k = 0; k < 400; ++k)
      {
        std::string const bytes = fragment(k, k, 1);
        data = reinterpret_cast<uint8_t const*>(bytes.data());
        stream->insert(data, data + bytes.size());
        // The body pauses between fragments, and the server says so.
        stream->flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    catch(std::exception const& e)
    {
      failure = e.what();
    }
    done = true;
  });
  uint32_t purges = 0;
  while(!done)
  {
    if(!std::filesystem::exists(dir_->database()))
      continue;
    outcome_t const out = purge("vbegin=0", 5000);
    if(out.status == 404)
      continue; // the database is being made
    EXPECT_EQ(out.status, 200) << out.text;
    ++purges;
    expect_rows_have_bytes(*dir_, 5);
  }
  encoder.join();
  EXPECT_EQ(failure, "");
  EXPECT_GT(purges, 3u);
  expect_rows_have_bytes(*dir_, 5);
}

} // namespace
