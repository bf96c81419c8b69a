// The stream rows and open tracks of a publishing point, read from what
// ingest stored for ffmpeg-made bodies, and the stored faults the readers
// answer as the file's (415) or the request's (404) mistake.
#include "live/read/pubpoint.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "io/db.h"
#include "io/db_read_pool.h"
#include "io/db_statement.h"
#include "live/ingest/pubpoint_input_stream.h"
#include "manifest/ism.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_views_movie.h"

#include "live/ingest_request.h"
#include "live/ingest_test_media.h"
#include "live/pubpoint_fill.h"
#include "support/peers.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using trov_test::ingest_media_t;
using trov_test::pubpoint_dir_t;
using request_t = trov_test::ingest_request_t;

using trov_test::text_of;

// True whenever stat succeeds, so a directory counts as well, and any failure of stat reads as
// absent.
bool file_exists(std::string const& path)
{
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0;
}

// Overwrites the data of a moov box that ingest has already stored under `name`. It is an update,
// so a name without such a row changes nothing and raises no error here. The values are bound in
// the order of the placeholders: data, name, type.
void store_moov(trov::db_t& db, std::string const& name, std::string const& data)
{
  trov::db_statement_t update(db, "update boxes set data=? where name=? and type=?");
  update << trov_test::blob_of(data) << name << static_cast<int32_t>(trov::make_fourcc("moov"));
  update.execute();
}

// `text` with the first `from` replaced by `to` (same length).
std::string replace_first(std::string text, std::string const& from, std::string const& to)
{
  // The search runs over raw bytes and stops at the first match, so a box type that occurs in both
  // tracks is changed only in the earlier one. Equal lengths keep the enclosing box sizes valid.
  // If nothing matches, the test is marked failed and the text comes back unchanged.
  std::size_t const at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if(at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

// Every test starts from one ingested body that gives two rows, video as track 1 and audio as
// track 2, both under the name cam-800.ismv. A test may therefore damage its database without
// affecting the next one.
struct pubpoint_test : ::testing::Test
{
  void SetUp() override
  {
    QUILLON_NEED_INGEST_MEDIA();
    dir_.ingest("Streams(cam-800)", text_of(ingest_media_t::get().bytes("fmp4")));
  }

  // The result points at `ism` and at the context of `reader_` instead of holding copies, so the
  // manifest passed in has to outlive it.
  std::shared_ptr<trov::pubpoint_t> open(trov::ism_t& ism, std::string const& stream,
                                         uint32_t track_id)
  {
    return trov::pubpoint_open(reader_.context, ism, dir_.url_of(stream), track_id);
  }

  // Must stay declared before `reader_`, whose initializer calls dir_.isml(); members are built in
  // declaration order.
  pubpoint_dir_t dir_;
  request_t reader_{dir_.isml(), ""};
};

TEST_F(pubpoint_test, load_streams_reads_every_row_with_its_moov)
{
  trov::db_t db(dir_.url_of("live.db3"), 0);
  std::vector<trov::stream_row_t> const rows = trov::load_streams(db);
  ASSERT_EQ(rows.size(), 2u);
  std::string const moov = text_of(ingest_media_t::get().first_box("fmp4", "moov"));
  std::set<uint32_t> handlers;
  for(trov::stream_row_t const& row : rows)
  {
    SCOPED_TRACE(row.track_id_);
    EXPECT_EQ(row.name_, "cam-800.ismv");
    EXPECT_GT(row.system_bitrate_, 0u);
    EXPECT_EQ(row.state_, 0);
    EXPECT_GT(row.duration_, 0u);
    EXPECT_EQ(row.track_name_, row.track_id_ == 1 ? "video" : "audio");
    // Both rows carry the same complete moov. What tells them apart is track_id_, by which
    // get_stream_trak_model picks the trak.
    EXPECT_EQ(text_of(row.moov_), moov);
    trov::trak_t const trak = trov::get_stream_trak_model(row);
    EXPECT_EQ(trak.tkhd_.track_id_, row.track_id_);
    EXPECT_EQ(trak.mdia_.mdhd_.timescale_, row.timescale_);
    EXPECT_FALSE(trov::is_meta_stream(row));
    handlers.insert(trak.mdia_.hdlr_.handler_type_);
  }
  // Two different handlers prove that the rows led to different traks; had both resolved to the
  // same one, the set would hold a single entry.
  EXPECT_EQ(handlers, (std::set<uint32_t>{trov::make_fourcc("vide"), trov::make_fourcc("soun")}));
}

// Every column keeps its width: values beyond 32 bits where the row has
// 64-bit columns, the largest 32-bit ones where it has 32-bit columns.
TEST_F(pubpoint_test, load_streams_keeps_every_column_width)
{
  {
    auto db = dir_.open_database();
    trov::db_statement_t insert(
      *db, "insert into streams(name, state, duration, system_bitrate, track_id, "
           "track_name, timescale, updated_at, expires_at) values(?,?,?,?,?,?,?,?,?)");
    // A column cut to 32 bits would show at once: the duration 0x123456789abc would come back as
    // 0x56789abc. The bitrate 0xfffffff0 would turn negative if read as signed, and the expiry of
    // -5 checks that a sign survives.
    insert << "cam-800.ismv" << int32_t(2) << uint64_t(0x123456789abcull) << uint32_t(0xfffffff0u)
           << uint32_t(7) << "name" << uint32_t(0x7fffffffu) << uint64_t(0x1122334455667788ull)
           << int64_t(-5);
    insert.execute();
  }
  trov::db_t db(dir_.url_of("live.db3"), 0);
  std::vector<trov::stream_row_t> const rows = trov::load_streams(db);
  ASSERT_EQ(rows.size(), 3u);
  // The ingested rows have ids 1 and 2, so the inserted one gets 3, and back() relies on the
  // listing returning it last.
  trov::stream_row_t const& row = rows.back();
  EXPECT_EQ(row.id_, 3u);
  EXPECT_EQ(row.state_, 2);
  EXPECT_EQ(row.duration_, 0x123456789abcull);
  EXPECT_EQ(row.system_bitrate_, 0xfffffff0u);
  EXPECT_EQ(row.track_id_, 7u);
  EXPECT_EQ(row.track_name_, "name");
  EXPECT_EQ(row.timescale_, 0x7fffffffu);
  EXPECT_EQ(row.updated_at_, 0x1122334455667788ull);
  EXPECT_EQ(row.expires_at_, -5);
  // The new row shares its name with the ingested stream, so a moov is found for it, but that moov
  // has no track 7. The error is thus a missing trak and not a missing moov.
  trov_test::expect_failure([&] { (void)trov::get_stream_trak(row); },
                            TROV_MISSING_TRAK, "TrackBox:7");
}

TEST_F(pubpoint_test, open_reads_the_row_and_track_of_every_record)
{
  trov::db_t db(dir_.url_of("live.db3"), 0);
  std::vector<trov::stream_row_t> const rows = trov::load_streams(db);
  auto ism = dir_.manifest();
  ASSERT_EQ(ism->tracks_.size(), 2u);
  for(trov::smil_switch_t const& record : ism->tracks_)
  {
    uint32_t const track_id = record.trak_.tkhd_.track_id_;
    SCOPED_TRACE(track_id);
    auto const pubpoint =
      trov::pubpoint_open(reader_.context, *ism, record.src, track_id);
    EXPECT_EQ(pubpoint->context_, &reader_.context);
    EXPECT_EQ(pubpoint->ism_, ism.get());
    EXPECT_EQ(pubpoint->url_.to_string(), record.src.to_string());
    // Track ids 1 and 2 map to indexes 0 and 1; at() throws if the manifest names a track beyond
    // the rows.
    trov::stream_row_t const& row = rows.at(track_id - 1);
    EXPECT_EQ(pubpoint->stream_.id_, row.id_);
    EXPECT_EQ(pubpoint->stream_.name_, "cam-800.ismv");
    EXPECT_EQ(pubpoint->stream_.track_id_, track_id);
    EXPECT_EQ(pubpoint->stream_.track_name_, row.track_name_);
    EXPECT_EQ(pubpoint->stream_.system_bitrate_, row.system_bitrate_);
    EXPECT_EQ(pubpoint->stream_.moov_, row.moov_);
    EXPECT_EQ(pubpoint->trak_.tkhd_.track_id_, track_id);
    EXPECT_EQ(pubpoint->trak_.mdia_.mdhd_.timescale_, record.trak_.mdia_.mdhd_.timescale_);
    EXPECT_EQ(pubpoint->trak_.mdia_.hdlr_.handler_type_, record.trak_.mdia_.hdlr_.handler_type_);
  }
  trov::pubpoint_close(nullptr);
}

TEST_F(pubpoint_test, open_of_a_stream_or_database_that_is_not_there_is_404)
{
  auto ism = dir_.manifest();
  // Name and track id must both match: first the name is unknown, then the name exists but has no
  // track 9.
  trov_test::expect_failure([&] { open(*ism, "nope.ismv", 1); }, TROV_404,
                            "Stream not found (name=nope.ismv track_id=1)");
  trov_test::expect_failure([&] { open(*ism, "cam-800.ismv", 9); }, TROV_404,
                            "Stream not found (name=cam-800.ismv track_id=9)");

  // The folder holds no database at all, and that too has to surface as 404 instead of as a
  // database error.
  trov_test::temp_dir_t empty;
  trov::ism_t missing(trov::url_t("file://" + empty.file("live.isml")));
  EXPECT_EQ(trov_test::thrown_by([&] { open(missing, "cam-800.ismv", 1); }).get_result(),
            TROV_404);
}

// Stored bytes that cannot be the track ingest announced: the file's fault,
// naming the stream, whether opened as a track or listed as a row.
TEST_F(pubpoint_test, stored_moov_that_is_not_a_track_is_415_naming_the_stream)
{
  std::string const moov = text_of(ingest_media_t::get().first_box("fmp4", "moov"));
  struct case_t
  {
    char const* name;
    std::string data;
  } const cases[] = {
    {"a free box", replace_first(moov, "moov", "free")},
    {"shorter than a box header", std::string("\0\0\0\x08", 4)},
    {"empty", std::string()},
    {"mdia without mdhd", replace_first(moov, "mdhd", "mdhx")},
    {"mdia without hdlr", replace_first(moov, "hdlr", "hdlx")},
    {"mdia without minf", replace_first(moov, "minf", "minx")},
    {"mdia with two hdlr", replace_first(moov, "minf", "hdlr")},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    {
      // Each case replaces the whole stored box with data derived from the intact moov, so damage
      // does not add up. The block closes the writing connection before the readers open theirs.
      auto db = dir_.open_database();
      store_moov(*db, "cam-800.ismv", c.data);
    }
    auto ism = dir_.manifest();
    trov_test::expect_failure_containing([&] { open(*ism, "cam-800.ismv", 1); },
                                         TROV_415, "Stream cam-800.ismv");
    trov::db_t db(dir_.url_of("live.db3"), 0);
    // Listing succeeds even with a damaged moov; the fault appears only once is_meta_stream parses
    // the row.
    std::vector<trov::stream_row_t> const rows = trov::load_streams(db);
    ASSERT_FALSE(rows.empty());
    trov_test::expect_failure_containing([&] { (void)trov::is_meta_stream(rows.front()); },
                                         TROV_415, "Stream cam-800.ismv");
  }
}

TEST_F(pubpoint_test, stream_without_a_stored_moov_is_missing_moov)
{
  {
    // The stream rows remain, so the lookup succeeds and the error is the missing moov, not a 404.
    // A box row with empty data is a different case and gives 415.
    auto db = dir_.open_database();
    trov::db_statement_t(*db, "delete from boxes").execute();
  }
  auto ism = dir_.manifest();
  EXPECT_EQ(trov_test::thrown_by([&] { open(*ism, "cam-800.ismv", 1); }).get_result(),
            TROV_MISSING_MOOV);
}

TEST_F(pubpoint_test, stream_names_ingest_never_writes_are_refused)
{
  for(char const* name : {"http://x/y.ismv", "../x.ismv", "/abs.ismv", "a//b.ismv", "file:x.ismv"})
  {
    SCOPED_TRACE(name);
    {
      auto db = dir_.open_database();
      // Only the row of track 2 is renamed, which shows that one bad name fails the whole listing
      // although track 1 still has a good one.
      trov::db_statement_t update(*db, "update streams set name=? where track_id=2");
      update << name;
      update.execute();
    }
    trov::db_t db(dir_.url_of("live.db3"), 0);
    trov_test::expect_failure_containing([&] { (void)trov::load_streams(db); }, TROV_415,
                                         name);
  }
}

// A reader opens the database read-only: with the write-ahead log and its
// index present while ingest writes, and absent once ingest has closed it.
TEST_F(pubpoint_test, readers_open_read_only_while_ingest_writes_and_after)
{
  std::string const body = text_of(ingest_media_t::get().bytes("ismv"));
  std::size_t const half = body.size() / 2;
  {
    request_t writer(dir_.isml(), "Streams(live)");
    auto stream = trov::create_pubpoint_input_stream(writer.context);
    auto const* data = reinterpret_cast<uint8_t const*>(body.data());
    stream->insert(data, data + half);
    EXPECT_TRUE(file_exists(dir_.file("live.db3-wal")));

    // Half the body must already have stored the manifest, the stream row and its moov, or this
    // open would fail.
    auto ism = dir_.manifest();
    auto reader = open(*ism, "live.ismv", 1);
    {
      // The open reader holds no transaction: ingest goes on storing.
      trov::db_statement_t count(*reader->db_, "select count(*) from fragments");
      // The statement uses the reader's connection, so it sits in a block of its own and is gone
      // before the reader is released.
      ASSERT_TRUE(count.step());
      int64_t before = 0;
      count >> before;
      // A select that has been stepped and not reset keeps its read transaction, and with it the
      // old snapshot. After the reset, the next step runs the query afresh and can see what ingest
      // has committed since.
      count.reset();
      stream->insert(data + half, data + body.size());
      stream->insert(data + body.size(), data + body.size());
      ASSERT_TRUE(count.step());
      int64_t after = 0;
      count >> after;
      EXPECT_GT(after, before);
    }
    // The reader's connection is kept for the next request; while any
    // connection is open SQLite keeps the log, and a read-only one cannot
    // remove it. Closed here, the writer's is the last.
    reader.reset();
    // At least one, not exactly one, because the pool is shared and may hold connections left by
    // other opens.
    EXPECT_GE(trov::db_read_pool().idle(), 1u);
    trov::db_read_pool().clear();
  }
  // SQLite removes both files when the last connection closes, so these checks have to follow the
  // block that destroys the writer.
  EXPECT_FALSE(file_exists(dir_.file("live.db3-wal")));
  EXPECT_FALSE(file_exists(dir_.file("live.db3-shm")));
  auto ism = dir_.manifest();
  EXPECT_EQ(open(*ism, "live.ismv", 1)->stream_.name_, "live.ismv");
}

} // namespace
