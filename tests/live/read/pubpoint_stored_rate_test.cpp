// What a live playlist's segments carry, measured from a publishing
// point's stored rows: each track's fragments by its name and bitrate (two
// renditions of one name apart), spread over the segments they overlap and
// counted nowhere outside them, a moof that several of the playlist's
// tracks share counted once, and what a moof shared with a track outside
// the playlist leaves (the other track's declared rate taken off, or
// nothing when the playlist declares its own).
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

  // One fragment of a stream: [time, time + duration) in ms, its moof at
  // `offset`, `bytes` with its mdat.
  void add_fragment(int64_t stream, uint64_t time, uint64_t duration, uint64_t offset,
                    uint32_t bytes)
  {
    trov::db_statement_t insert(
      *db_, "insert into fragments (stream_id, time, duration, offset, moof_size, mdat_size) "
            "values(?,?,?,?,?,?)");
    insert << stream << time << duration << offset << uint32_t(1000) << bytes - 1000;
    insert.execute();
  }

  // The fragments of a stream, moof i at offset `first_offset` + i * 100000
  // holding `bytes`.
  void add_fragments(int64_t stream, uint64_t first_offset, uint32_t bytes)
  {
    for(int i = 0; i != fragment_count; ++i)
      add_fragment(stream, i * fragment_ticks, fragment_ticks, first_offset + i * 100000, bytes);
  }

  // The bytes measured, each track's segments apart by spaces and the
  // tracks by " | ", or "none".
  std::string measure(std::vector<trov::stored_track_t> const& tracks,
                      trov::fragment_timelines_t const& segments)
  {
    auto const bytes = trov::measure_stored_segment_bytes(*db_, tracks, segments);
    if(!bytes)
      return "none";
    std::string text;
    for(trov::stored_track_bytes_t const& track : *bytes)
    {
      text += text.empty() ? "" : " | ";
      for(std::size_t i = 0; i != track.size(); ++i)
        text += (i == 0 ? "" : " ") + std::to_string(track[i]);
    }
    return text;
  }

  trov_test::temp_dir_t dir_;
  std::unique_ptr<trov::db_t> db_;
  uint32_t tracks_ = 0;
};

// A track by its name and the bitrate of its stream rows.
trov::stored_track_t track(std::string const& name, uint32_t bitrate = 0, uint32_t declared = 0)
{
  trov::stored_track_t track;
  track.track_name_ = name;
  track.system_bitrate_ = bitrate;
  track.timescale_ = timescale;
  track.declared_ = declared;
  return track;
}

// Segments [t, t + d) in ms, in timescale `scale`.
trov::fragment_timelines_t segments(std::vector<std::pair<uint64_t, uint64_t>> const& list,
                                    uint32_t scale = timescale)
{
  trov::fragment_timeline_t timeline;
  timeline.timescale_ = scale;
  for(auto const& segment : list)
    timeline.add(segment.first * scale / timescale, segment.second * scale / timescale);
  trov::fragment_timelines_t timelines;
  timelines.timelines_.push_back(timeline);
  return timelines;
}

// The four stored fragments as segments.
trov::fragment_timelines_t const all = segments({{0, 2000}, {2000, 2000}, {4000, 2000},
                                                 {6000, 2000}});

// 250000 bytes every 2 seconds: 1 Mbit/s.
constexpr uint32_t video_bytes = 250000;
constexpr uint64_t video_rate = 1000000;
// 16000 bytes every 2 seconds: 64 kbit/s.
constexpr uint32_t audio_bytes = 16000;
constexpr uint64_t audio_rate = 64000;

TEST(pubpoint_stored_rate, tracks_of_their_own_moofs_count_apart)
{
  point_t point;
  point.add_fragments(point.add_stream("cam.ismv", "video", 0), 0, video_bytes);
  point.add_fragments(point.add_stream("cam.ismv", "audio", 64000), 50000, audio_bytes);
  EXPECT_EQ(point.measure({ track("video") }, all), "250000 250000 250000 250000");
  EXPECT_EQ(point.measure({ track("audio", 64000, 64000), track("video") }, all),
            "16000 16000 16000 16000 | 250000 250000 250000 250000");
  // Segments in another timescale over the first two fragments; the last
  // two and one after them, which no fragment reaches; none at all.
  EXPECT_EQ(point.measure({ track("video") }, segments({{0, 2000}, {2000, 2000}}, 90000)),
            "250000 250000");
  EXPECT_EQ(point.measure({ track("video") }, segments({{4000, 2000}, {6000, 2000},
                                                        {8000, 2000}})),
            "250000 250000 0");
  EXPECT_EQ(point.measure({ track("video") }, segments({{8000, 2000}})), "none");
  EXPECT_EQ(point.measure({ track("subtitles") }, all), "none");
  EXPECT_EQ(point.measure({ track("video") }, trov::fragment_timelines_t()), "none");
}

// One encoder's two renditions share the track name: their bitrates tell
// their fragments apart, as their fragment requests do.
TEST(pubpoint_stored_rate, renditions_of_one_name_count_apart)
{
  point_t point;
  point.add_fragments(point.add_stream("cam.ismv", "video", 250000), 0, 62500);
  point.add_fragments(point.add_stream("cam.ismv", "video", 800000), 70000, 200000);
  EXPECT_EQ(point.measure({ track("video", 250000) }, all), "62500 62500 62500 62500");
  EXPECT_EQ(point.measure({ track("video", 800000) }, all), "200000 200000 200000 200000");
}

// A fragment counts into the segments it overlaps, by how much of it
// each holds; where no segment lies (a hole between two encoders' pushes,
// which the segments leave out) it counts nowhere.
TEST(pubpoint_stored_rate, fragments_spread_over_the_segments_they_overlap)
{
  struct case_t
  {
    char const* name;
    std::vector<std::pair<uint64_t, uint64_t>> segments;
    std::string bytes;
  } const cases[] = {
    { "each fragment in its segment", {{0, 2000}, {2000, 2000}, {12000, 2000}, {14000, 2000}},
      "20000 20000 20000 20000" },
    { "segments of two fragments", {{0, 4000}, {12000, 4000}}, "40000 40000" },
    { "fragments across segment ends", {{1000, 2000}, {3000, 1000}, {12000, 4000}},
      "20000 10000 40000" },
    { "the hole's span as a segment holds nothing", {{4000, 8000}}, "none" },
  };
  point_t point;
  int64_t const stream = point.add_stream("cam.ismv", "video", 0);
  // Two fragments, then the encoder gone for 8 s, then two more.
  for(uint64_t const time : {0, 2000, 12000, 14000})
    point.add_fragment(stream, time, 2000, time * 100, 20000);
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(point.measure({ track("video") }, segments(c.segments)), c.bytes);
  }
}

// A muxed push: audio and video rows point at the same moofs.
TEST(pubpoint_stored_rate, shared_moofs_count_once)
{
  struct case_t
  {
    char const* name;
    std::vector<trov::stored_track_t> tracks;
    std::string bytes;
  } const cases[] = {
    { "both tracks, the moofs counted for the first",
      { track("audio", 64000, 64000), track("video") }, "250000 250000 250000 250000 | 0 0 0 0" },
    { "video alone: the audio's declared rate taken off", { track("video") },
      "234000 234000 234000 234000" },
    { "audio alone, declaring its own", { track("audio", 64000, 64000) }, "none" },
  };
  point_t point;
  point.add_fragments(point.add_stream("cam.ismv", "video", 0), 0, video_bytes);
  point.add_fragments(point.add_stream("cam.ismv", "audio", 64000), 0, video_bytes);
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(point.measure(c.tracks, all), c.bytes);
  }
}

} // namespace
