// Looking up a stream's row by the URL of its media file, as the readers of
// a publishing point's database do: the file name of the URL's path names
// the stream, the track id picks among the tracks of one stream.

#include "live/stream_row.h"

#include "live/ingest/pubpoint_database.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class stream_row_test : public ::testing::Test
{
protected:
  stream_row_test()
  {
    db_ = trov::open_pubpoint_database(trov::url_t("file://" + dir_.file("live.db3")));
    trov::create_pubpoint_schema(*db_, [] {});
    store("camera.ismv", 1, "video", 90000);
    store("camera.ismv", 2, "audio", 48000);
    store("other.ismv", 1, "video_2", 12800);
  }

  void store(std::string const& name, uint32_t track_id, std::string const& track_name,
             uint32_t timescale)
  {
    trov::db_statement_t insert(
      *db_, "insert into streams(name, state, duration, system_bitrate, track_id, "
            "track_name, timescale, updated_at, expires_at) values(?,?,?,?,?,?,?,?,?)");
    insert << name << uint32_t(1) << uint64_t(0) << uint32_t(0) << track_id << track_name
           << timescale << uint64_t(0) << uint64_t(0);
    insert.execute();
  }

  trov_test::temp_dir_t dir_;
  std::unique_ptr<trov::db_t> db_;
};

TEST_F(stream_row_test, the_file_name_of_the_url_and_the_track_id_pick_the_row)
{
  struct case_t
  {
    char const* url;
    uint32_t track_id;
    char const* track_name;
    uint32_t timescale;
  };
  case_t const cases[] = {
    { "file:///var/www/live/camera.ismv", 1, "video", 90000 },
    { "file:///var/www/live/camera.ismv", 2, "audio", 48000 },
    { "http://origin.example/live/channel.isml/other.ismv?x=1", 1, "video_2", 12800 },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.url);
    trov::stream_row_t const row =
      trov::query_stream_by_url(*db_, trov::url_t(c.url), c.track_id);
    EXPECT_EQ(row.track_id_, c.track_id);
    EXPECT_EQ(row.track_name_, c.track_name);
    EXPECT_EQ(row.timescale_, c.timescale);
  }
}

TEST_F(stream_row_test, a_stream_or_track_not_stored_is_not_found)
{
  trov_test::expect_failure(
    [&] { trov::query_stream_by_url(*db_, trov::url_t("file:///live/camera.ismv"), 3); },
    TROV_404, "Stream not found (name=camera.ismv track_id=3)");
  // Only the file name counts: a folder named like a stream is no stream.
  trov_test::expect_failure(
    [&] { trov::query_stream_by_url(*db_, trov::url_t("file:///camera.ismv/x.ismv"), 1); },
    TROV_404, "Stream not found (name=x.ismv track_id=1)");
}

} // namespace
