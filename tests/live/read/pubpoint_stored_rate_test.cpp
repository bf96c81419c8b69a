// The bit rate of a live playlist measured from a publishing point's
// stored rows: bytes over the lead track's span, a moof that several of
// the playlist's tracks share counted once, and what a moof shared with a
// track outside the playlist leaves (the other track's declared rate taken
// off, or nothing when the playlist declares its own).
#include "live/read/pubpoint_stored_rate.h"

#include "core/mp4_uri.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "live/ingest/pubpoint_database.h"

#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Four 2-second fragments a track, timescale 1000.
constexpr uint32_t timescale = 1000;
constexpr uint64_t fragment_ticks = 2000;
constexpr int fragment_count = 4;

struct point_t
{
  point_t()
  {
    db_ = trov::open_pubpoint_database(trov::url_t(dir_.file("live.db3")));
    trov::create_pubpoint_schema(*db_, [] {});
  }

  // A stream row: (stream name, track name, declared rate); its id.
  int64_t add_stream(std::string const& name, std::string const& track_name, uint32_t declared)
  {
    trov::db_statement_t insert(
      *db_, "insert into streams (name, state, duration, system_bitrate, track_id, track_name, "
            "timescale, updated_at, expires_at) values(?,0,0,?,?,?,?,0,0)");
    insert << name << declared << static_cast<uint32_t>(++tracks_) << track_name << timescale;
    insert.execute();
    trov::db_statement_t last(*db_, "select last_insert_rowid()");
    last.step();
    int64_t id = 0;
    last >> id;
    return id;
  }

  // The fragments of a stream, moof i at offset `first_offset` + i * 100000
  // holding `bytes`.
  void add_fragments(int64_t stream, uint64_t first_offset, uint32_t bytes)
  {
    for(int i = 0; i != fragment_count; ++i)
    {
      trov::db_statement_t insert(
        *db_, "insert into fragments (stream_id, time, duration, offset, moof_size, mdat_size) "
              "values(?,?,?,?,?,?)");
      insert << stream << static_cast<uint64_t>(i * fragment_ticks) << fragment_ticks
             << static_cast<uint64_t>(first_offset + i * 100000) << uint32_t(1000)
             << bytes - 1000;
      insert.execute();
    }
  }

  // The rate measured, or "none".
  std::string measure(std::vector<trov::stored_track_span_t> const& tracks)
  {
    trov::optional<uint64_t> const rate = trov::measure_stored_bitrate(*db_, tracks);
    return rate ? std::to_string(*rate) : std::string("none");
  }

  trov_test::temp_dir_t dir_;
  std::unique_ptr<trov::db_t> db_;
  uint32_t tracks_ = 0;
};

trov::stored_track_span_t span(std::string const& name, uint32_t declared = 0,
                               uint64_t begin = 0, uint64_t end = UINT64_MAX)
{
  trov::stored_track_span_t track;
  track.track_name_ = name;
  track.timescale_ = timescale;
  track.begin_ = begin;
  track.end_ = end;
  track.declared_ = declared;
  return track;
}

// 250000 bytes every 2 seconds: 1 Mbit/s.
constexpr uint32_t video_bytes = 250000;
constexpr uint64_t video_rate = 1000000;
// 16000 bytes every 2 seconds: 64 kbit/s.
constexpr uint32_t audio_bytes = 16000;
constexpr uint64_t audio_rate = 64000;

TEST(pubpoint_stored_rate, tracks_of_their_own_moofs_add_up)
{
  point_t point;
  point.add_fragments(point.add_stream("cam.ismv", "video", 0), 0, video_bytes);
  point.add_fragments(point.add_stream("cam.ismv", "audio", 64000), 50000, audio_bytes);
  EXPECT_EQ(point.measure({ span("video") }), std::to_string(video_rate));
  EXPECT_EQ(point.measure({ span("audio", 64000), span("video") }),
            std::to_string(video_rate + audio_rate));
  // The window: the last two fragments only.
  EXPECT_EQ(point.measure({ span("video", 0, 2 * fragment_ticks) }), std::to_string(video_rate));
  EXPECT_EQ(point.measure({ span("video", 0, 100 * fragment_ticks) }), "none");
  EXPECT_EQ(point.measure({ span("subtitles") }), "none");
}

// A muxed push: audio and video rows point at the same moofs.
TEST(pubpoint_stored_rate, shared_moofs_count_once)
{
  struct case_t
  {
    char const* name;
    std::vector<trov::stored_track_span_t> tracks;
    std::string rate;
  } const cases[] = {
    { "both tracks", { span("audio", 64000), span("video") }, std::to_string(video_rate) },
    { "video alone: the audio's declared rate taken off", { span("video") },
      std::to_string(video_rate - audio_rate) },
    { "audio alone, declaring its own", { span("audio", 64000) }, "none" },
  };
  point_t point;
  point.add_fragments(point.add_stream("cam.ismv", "video", 0), 0, video_bytes);
  point.add_fragments(point.add_stream("cam.ismv", "audio", 64000), 0, video_bytes);
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(point.measure(c.tracks), c.rate);
  }
}

} // namespace
