// The state word and the per-stream figures of a publishing point, read
// from what ingest stored for ffmpeg-made bodies, with the row states an
// encoder cannot be made to leave set by hand; and the failures that must
// never read as "idle" (which lets a publishing point be deleted).
#include "live/admin/pubpoint_state.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "live/ingest/pubpoint_database.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "manifest/track_type.h"

#include "live/ingest_request.h"
#include "live/ingest_test_media.h"
#include "live/pubpoint_fill.h"
#include "live/pubpoint_meta_media.h"
#include "support/peers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using trov_test::ingest_media_t;
using trov_test::pubpoint_dir_t;
using trov_test::text_of;

constexpr char unknown_state[] = "Publishing point state unknown: ";

// A manifest of the publishing point that needs no .isml file: the state
// reads only the database named after it.
trov::ism_t bare_manifest(pubpoint_dir_t const& dir)
{
  return trov::ism_t(dir.url_of("live.isml"));
}

void run_sql(pubpoint_dir_t const& dir, char const* sql)
{
  auto db = dir.open_database();
  trov::db_statement_t(*db, sql).execute();
}

std::string meta_body()
{
  return trov_test::meta_stream_header() +
         trov_test::meta_stream_fragment(1, 0, 2000, trov_test::meta_cue("urn:example:cue", 1, 0));
}

std::vector<trov::stream_statistics_t> statistics_of(trov::ism_t const& ism)
{
  std::vector<trov::stream_statistics_t> list;
  trov::pubpoint_get_statistics(ism, list);
  return list;
}

TEST(pubpoint_state, no_database_is_idle_with_no_statistics)
{
  pubpoint_dir_t dir;
  trov::ism_t const ism = bare_manifest(dir);
  EXPECT_STREQ(trov::pubpoint_get_state(ism), "idle");
  EXPECT_TRUE(trov::is_pubpoint_database_missing(ism));
  EXPECT_TRUE(statistics_of(ism).empty());
}

TEST(pubpoint_state, database_without_streams_is_starting)
{
  pubpoint_dir_t dir;
  {
    auto db = trov::open_pubpoint_database(dir.url_of("live.db3"));
    trov::create_pubpoint_schema(*db, [] {});
  }
  trov::ism_t const ism = bare_manifest(dir);
  EXPECT_STREQ(trov::pubpoint_get_state(ism), "starting");
  EXPECT_FALSE(trov::is_pubpoint_database_missing(ism));
  EXPECT_TRUE(statistics_of(ism).empty());
}

// The first ingest request makes the database, then its tables: in
// between (or while its creation is an empty file) the point is starting,
// not in a state that cannot be read.
TEST(pubpoint_state, database_before_its_tables_is_starting)
{
  struct case_t
  {
    char const* name;
    std::function<void(pubpoint_dir_t&)> make;
  } const cases[] = {
    {"opened, no tables", [](pubpoint_dir_t& dir) {
       trov::open_pubpoint_database(dir.url_of("live.db3"));
     }},
    {"an empty file", [](pubpoint_dir_t& dir) {
       std::ofstream(dir.database(), std::ios::trunc);
     }},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    pubpoint_dir_t dir;
    c.make(dir);
    trov::ism_t const ism = bare_manifest(dir);
    EXPECT_STREQ(trov::pubpoint_get_state(ism), "starting");
    EXPECT_TRUE(statistics_of(ism).empty());
  }
}

struct pubpoint_state_ingested : ::testing::Test
{
  void SetUp() override
  {
    QUILLON_NEED_INGEST_MEDIA();
    dir_.ingest("Streams(cam)", text_of(ingest_media_t::get().bytes("fmp4")));
  }

  char const* state() const { return trov::pubpoint_get_state(*dir_.manifest()); }

  pubpoint_dir_t dir_;
};

// cam.ismv holds video (track 1) and audio (track 2); each case sets the
// rows' states as an encoder that ended some of its tracks leaves them.
TEST_F(pubpoint_state_ingested, state_follows_the_timed_rows)
{
  struct case_t
  {
    char const* name;
    char const* sql;
    char const* state;
  } const cases[] = {
    {"both running", "update streams set state=0", "started"},
    {"audio ended", "update streams set state=1 where track_id=2", "stopping"},
    {"both ended", "update streams set state=1", "stopped"},
    {"state 2 counts as stopped", "update streams set state=2", "stopped"},
    {"video 2, audio running", "update streams set state=(track_id=1)*2", "stopping"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    run_sql(dir_, "update streams set state=0");
    run_sql(dir_, c.sql);
    EXPECT_STREQ(state(), c.state);
  }
}

TEST_F(pubpoint_state_ingested, end_of_stream_stops_every_row)
{
  dir_.ingest("Streams(cam)", text_of(ingest_media_t::get().bytes("fmp4")) +
                                trov_test::end_of_stream());
  EXPECT_STREQ(state(), "stopped");
  for(trov::stream_statistics_t const& stream : statistics_of(*dir_.manifest()))
    EXPECT_EQ(stream.state_, "stopped") << stream.name_;
}

// A metadata row counts neither way: running, it neither holds a stopped
// point open nor stops a started one.
TEST_F(pubpoint_state_ingested, metadata_rows_do_not_count)
{
  dir_.ingest("Streams(cues)", meta_body());
  run_sql(dir_, "update streams set state=1 where name='cam.ismv'");
  EXPECT_STREQ(state(), "stopped");
  run_sql(dir_, "update streams set state=case name when 'cam.ismv' then 0 else 1 end");
  EXPECT_STREQ(state(), "started");
}

TEST_F(pubpoint_state_ingested, statistics_give_each_row_with_its_track_record)
{
  auto const ism = dir_.manifest();
  std::vector<trov::stream_statistics_t> const list = statistics_of(*ism);
  ASSERT_EQ(list.size(), 2u);
  trov::db_t db(dir_.url_of("live.db3"), 0);
  trov::db_statement_t rows(db, "select track_id, updated_at, duration from streams order by id");
  for(trov::stream_statistics_t const& stream : list)
  {
    ASSERT_TRUE(rows.step());
    int32_t track_id = 0;
    uint64_t updated = 0;
    uint64_t duration = 0;
    rows >> track_id >> updated >> duration;
    SCOPED_TRACE(track_id);
    EXPECT_EQ(stream.name_, "cam.ismv");
    EXPECT_EQ(stream.state_, "started");
    EXPECT_EQ(stream.track_.trak_.tkhd_.track_id_, static_cast<uint32_t>(track_id));
    EXPECT_STREQ(trov::get_track_type(stream.track_.trak_), track_id == 1 ? "video" : "audio");
    EXPECT_EQ(trov::basename(stream.track_.src.path_), "cam.ismv");
    EXPECT_EQ(stream.updated_, updated);
    EXPECT_EQ(stream.duration_, duration);
    EXPECT_GT(stream.duration_, 0u);
  }
}

TEST_F(pubpoint_state_ingested, statistics_state_word_per_row)
{
  struct case_t
  {
    int32_t state;
    uint64_t duration;
    char const* word;
  } const cases[] = {
    {0, 0, "idle"}, // announced, no fragment yet
    {0, 20, "started"},
    {1, 0, "stopped"},
    {1, 20, "stopped"},
    // State 2 stops the point, but a row's word reads "stopped" for 1 only.
    {2, 0, "idle"},
    {2, 20, "started"},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.duration));
    {
      auto db = dir_.open_database();
      trov::db_statement_t update(*db, "update streams set state=?, duration=?");
      update << c.state << c.duration;
      update.execute();
    }
    for(trov::stream_statistics_t const& stream : statistics_of(*dir_.manifest()))
      EXPECT_EQ(stream.state_, c.word);
  }
}

// A row whose stream the manifest does not list: an entry all the same,
// with an empty track record.
TEST_F(pubpoint_state_ingested, row_without_manifest_record_gets_an_empty_record)
{
  run_sql(dir_, "insert into streams(name, state, duration, system_bitrate, track_id, "
                "track_name, timescale, updated_at, expires_at) "
                "select 'other.ismv', 0, 7, 1000, 1, 'video', timescale, 5, 0 "
                "from streams where track_id=1");
  run_sql(dir_, "insert into boxes(name, type, data) "
                "select 'other.ismv', type, data from boxes where name='cam.ismv'");
  std::vector<trov::stream_statistics_t> const list = statistics_of(*dir_.manifest());
  ASSERT_EQ(list.size(), 3u);
  trov::stream_statistics_t const& other = list.back();
  EXPECT_EQ(other.name_, "other.ismv");
  EXPECT_EQ(other.track_.trak_.mdia_.hdlr_.handler_type_, 0u);
  EXPECT_EQ(other.duration_, 7u);
  EXPECT_EQ(other.updated_, 5u);
  EXPECT_STREQ(state(), "started");
}

// Failures other than a missing file are no state at all: TROV_503, which
// the REST DELETE refuses on, never "idle". Statistics end quietly.
TEST_F(pubpoint_state_ingested, unreadable_point_is_503_not_idle)
{
  struct case_t
  {
    char const* name;
    std::function<void()> damage;
    char const* reason;
    // Statistics read the rows without their tracks.
    std::size_t statistics;
  } const cases[] = {
    {"stored moov that is no moov",
     [this] { run_sql(dir_, "update boxes set data=x'0000000866726565'"); }, "invalid stored moov", 2},
    {"stream without its moov",
     [this] { run_sql(dir_, "delete from boxes"); }, "TROV_MISSING_MOOV", 0},
    // Another file in the database's place, as a copy or a restore puts
    // it: the process's kept connections are of the file it replaced.
    {"not a database",
     [this] {
       std::remove((dir_.database() + "-wal").c_str());
       std::remove((dir_.database() + "-shm").c_str());
       std::remove(dir_.database().c_str());
       std::ofstream(dir_.database(), std::ios::trunc) << std::string(8192, 'x');
     },
     "not a database", 0},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    c.damage();
    trov::ism_t const ism = bare_manifest(dir_);
    trov_test::expect_failure_containing([&] { trov::pubpoint_get_state(ism); }, TROV_503,
                                         std::string(unknown_state));
    trov_test::expect_failure_containing([&] { trov::pubpoint_get_state(ism); }, TROV_503,
                                         c.reason);
    EXPECT_EQ(statistics_of(*dir_.manifest()).size(), c.statistics);
  }
}

// A writer holding the database past the busy limit (here an exclusive
// locking-mode connection, as a stuck process would) is no idle point.
TEST_F(pubpoint_state_ingested, busy_database_is_503_not_idle)
{
  trov::db_t writer(dir_.url_of("live.db3"), trov::db_mode_write);
  trov::db_statement_t(writer, "pragma locking_mode=exclusive").execute();
  trov::db_statement_t(writer, "update streams set state=0").execute();
  trov::ism_t const ism = bare_manifest(dir_);
  auto const start = std::chrono::steady_clock::now();
  trov_test::expect_failure_containing([&] { trov::pubpoint_get_state(ism); }, TROV_503,
                                       unknown_state);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

} // namespace
