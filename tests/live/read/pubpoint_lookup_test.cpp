// Fragment lookups by index and time over publishing points that ingest
// filled from ffmpeg-made encoder output (2 s fragments): positions with
// and without a fragment, Smooth Streaming's look-ahead on running and
// stopped streams, the cache times, the grid of numbered fragments, and
// stored bytes that went missing.
#include "live/read/pubpoint_lookup.h"

#include "core/mp4_exception.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "live/read/pubpoint.h"
#include "live/ingest/pubpoint_input_stream.h"
#include "manifest/ism.h"
#include "mp4/model/mp4_track.h"

#include "live/ingest_request.h"
#include "live/pubpoint_fill.h"
#include "live/pubpoint_lookup_media.h"
#include "live/pubpoint_meta_media.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using trov_test::lookup_media_t;
using trov_test::pubpoint_dir_t;
using request_t = trov_test::ingest_request_t;

constexpr uint64_t us_per_second = 1000000;

// What the streams row says about the stream now.
struct stored_status_t
{
  int32_t state = 0;
  uint64_t duration = 0;
  uint64_t updated_at = 0;
};

struct lookup_test : ::testing::Test
{
  void SetUp() override { QUILLON_NEED_LOOKUP_MEDIA(); }

  lookup_media_t const& media() const { return lookup_media_t::get(); }

  // Ingests the first `count` fragments of `name` as stream "cam", with
  // `args` on the request that creates the publishing point, and opens
  // the video track for reading.
  void ingest(std::string const& name, std::size_t count, bool stopped,
              trov::url_args_t const& args = {})
  {
    dir_.ingest("Streams(cam)", media().body(name, count, stopped), args);
    open_track();
  }

  void open_track()
  {
    pubpoint_.reset();
    ism_ = dir_.manifest();
    ASSERT_EQ(ism_->tracks_.size(), 1u);
    pubpoint_ = trov::pubpoint_open(reader_.context, *ism_, ism_->tracks_.front().src, 1);
  }

  std::unique_ptr<trov::output_track_t> output_track(trov::delivery_request_t delivery) const
  {
    return std::make_unique<trov::output_track_t>(delivery, ism_->tracks_.front());
  }

  trov::sample_table_t by_time(uint64_t time, uint32_t timescale, trov::delivery_request_t delivery,
                               trov::output_track_t& track)
  {
    return trov::pubpoint_get_offset_by_time(*pubpoint_, time, timescale, delivery, track);
  }

  stored_status_t status() const
  {
    trov::db_t db(dir_.url_of("live.db3"), 0);
    trov::db_statement_t select(db, "select state, duration, updated_at from streams where track_id=1");
    stored_status_t out;
    EXPECT_TRUE(select.step());
    select >> out.state >> out.duration >> out.updated_at;
    return out;
  }

  pubpoint_dir_t dir_;
  request_t reader_{dir_.isml(), ""};
  std::unique_ptr<trov::ism_t> ism_;
  std::shared_ptr<trov::pubpoint_t> pubpoint_;
};

// The fragment a table came from, as its first sample's decode time.
uint64_t start_of(trov::sample_table_t const& table)
{
  return table.fragment_samples_.base_media_decode_time_;
}

std::vector<uint64_t> starts_of(trov::fragment_timeline_t const& timeline)
{
  std::vector<uint64_t> starts;
  trov::for_each_fragment(timeline, [&](uint64_t t, uint64_t) { starts.push_back(t); });
  return starts;
}

// ---------------------------------------------------------------------------
// Stream status

TEST_F(lookup_test, stream_status_is_the_longest_stream_of_the_track)
{
  ingest("ismv", 3, false);
  {
    // A second stream of the same track name and bitrate, shorter, and
    // one of another bitrate, longer: neither is the status.
    auto db = dir_.open_database();
    trov::db_statement_t insert(
      *db, "insert into streams(name, state, duration, system_bitrate, track_id, "
           "track_name, timescale, updated_at, expires_at) "
           "select ?, 1, ?, system_bitrate + ?, 1, track_name, timescale, 5, 6 "
           "from streams where name='cam.ismv'");
    insert << "short.ismv" << uint64_t(1) << int32_t(0);
    insert.execute();
    insert << "other.ismv" << uint64_t(1000000000000) << int32_t(1);
    insert.execute();
  }
  stored_status_t const stored = status();
  trov::stream_row_t const row = trov::load_stream_status(*pubpoint_);
  EXPECT_EQ(row.state_, 0);
  EXPECT_EQ(row.duration_, media().start("ismv", 3));
  EXPECT_EQ(row.duration_, stored.duration);
  EXPECT_EQ(row.updated_at_, stored.updated_at);
  EXPECT_TRUE(row.name_.empty());
  EXPECT_EQ(row.track_id_, 0u);

  {
    auto db = dir_.open_database();
    trov::db_statement_t(*db, "delete from streams where name!='other.ismv'").execute();
  }
  trov_test::expect_failure([&] { trov::load_stream_status(*pubpoint_); }, TROV_404,
                            "Stream video @ " +
                              std::to_string(pubpoint_->stream_.system_bitrate_) +
                              " not found");
}

// ---------------------------------------------------------------------------
// Positions without a fragment

struct absent_case_t
{
  char const* what;
  trov::delivery_request_t delivery;
  uint64_t time;
  trov_result code;
};

TEST_F(lookup_test, positions_without_a_fragment_are_not_available_only_ahead_of_the_stream)
{
  ingest("ismv", 4, false);
  uint64_t const duration = media().start("ismv", 4);
  uint64_t const second = media().start("ismv", 1);
  absent_case_t const cases[] = {
    {"smooth asks for the fragment due next", trov::playout_format_iss, duration,
     TROV_FRAGMENT_NOT_AVAILABLE},
    {"smooth asks beyond it", trov::playout_format_iss, duration + second,
     TROV_FRAGMENT_NOT_FOUND},
    {"smooth asks between two starts", trov::playout_format_iss, second + 1,
     TROV_FRAGMENT_NOT_FOUND},
    // Nothing stored in the whole window read around it.
    {"smooth asks long after the stored end", trov::playout_format_iss,
     duration + 1000 * second, TROV_FRAGMENT_NOT_FOUND},
    // The numbered outputs are told to come back for any position the
    // running stream has not reached yet, not only the very next one.
    {"DASH asks for the fragment due next", trov::playout_format_mpd, duration,
     TROV_FRAGMENT_NOT_AVAILABLE},
    {"DASH asks two fragments ahead", trov::playout_format_mpd, duration + second,
     TROV_FRAGMENT_NOT_AVAILABLE},
    {"HLS asks for the fragment due next", trov::playout_format_hls, duration,
     TROV_FRAGMENT_NOT_AVAILABLE},
    {"DASH asks between two starts", trov::playout_format_mpd, second + 1,
     TROV_FRAGMENT_NOT_FOUND},
    {"a time beyond 64 bits in the media timescale", trov::playout_format_iss,
     UINT64_MAX, TROV_FRAGMENT_NOT_FOUND},
  };
  for(absent_case_t const& c : cases)
  {
    SCOPED_TRACE(c.what);
    auto track = output_track(c.delivery);
    // The last case asks in a coarser timescale than the track's.
    uint32_t const timescale = c.time == UINT64_MAX ? 1000 : 10000000;
    trov::exception const e = trov_test::thrown_by([&] {
      by_time(c.time, timescale, c.delivery, *track);
    });
    EXPECT_EQ(e.get_result(), c.code) << e.what();
    EXPECT_NE(std::string(e.what()).find("video"), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------------------
// Smooth Streaming's look-ahead

struct lookahead_case_t
{
  bool stopped;
  uint64_t fragment;
  trov_result code;
  std::size_t lookahead;
  bool last;
};

TEST_F(lookup_test, smooth_look_ahead_on_running_and_stopped_streams)
{
  // The default look-ahead of two fragments; four fragments stored.
  lookahead_case_t const cases[] = {
    {false, 3, TROV_412, 1, false},
    {false, 2, TROV_OK, 2, false},
    {false, 1, TROV_OK, 3, false},
    {false, 0, TROV_OK, 3, false},
    {true, 3, TROV_OK, 1, true},
    {true, 2, TROV_OK, 2, false},
    {true, 1, TROV_OK, 3, false},
  };
  for(bool const stopped : {false, true})
  {
    // archive_segment_length would give a sunset on a running stream.
    pubpoint_dir_t dir;
    dir.ingest("Streams(cam)", media().body("ismv", 4, stopped),
               {{"archive_segment_length", "600"}});
    auto ism = dir.manifest();
    auto pubpoint = trov::pubpoint_open(reader_.context, *ism, ism->tracks_.front().src, 1);
    trov::db_t db(dir.url_of("live.db3"), 0);
    trov::db_statement_t select(db, "select state, updated_at from streams where track_id=1");
    ASSERT_TRUE(select.step());
    int32_t state = 0;
    uint64_t updated_at = 0;
    select >> state >> updated_at;
    ASSERT_EQ(state, stopped ? 1 : 0);
    uint64_t const duration = media().start("ismv", 4);

    for(lookahead_case_t const& c : cases)
    {
      if(c.stopped != stopped)
        continue;
      SCOPED_TRACE(std::string(stopped ? "stopped" : "running") + " fragment " +
                   std::to_string(c.fragment));
      trov::output_track_t track(trov::playout_format_iss, ism->tracks_.front());
      uint64_t const time = media().start("ismv", c.fragment);
      auto lookup = [&] {
        return trov::pubpoint_get_offset_by_time(*pubpoint, time, 10000000,
                                                 trov::playout_format_iss, track);
      };
      if(c.code != TROV_OK)
      {
        trov_test::expect_failure(lookup, c.code, "not enough subsequent fragments available");
        EXPECT_EQ(track.fragment_timeline_.size(), c.lookahead);
        continue;
      }
      trov::sample_table_t const table = lookup();
      EXPECT_EQ(start_of(table), time);
      EXPECT_EQ(table.fragment_samples_.size(), 50u);

      std::vector<uint64_t> expected_starts;
      for(uint64_t k = 0; k != c.lookahead; ++k)
        expected_starts.push_back(media().start("ismv", c.fragment + k));
      EXPECT_EQ(starts_of(track.fragment_timeline_), expected_starts);
      EXPECT_EQ(track.fragment_timeline_.timescale_, 10000000u);
      EXPECT_EQ(track.is_last_fragment_, c.last);

      uint64_t const end = media().start("ismv", c.fragment + 1);
      uint64_t const last_modified = updated_at - (duration - end) / 10;
      EXPECT_EQ(track.last_modified_, last_modified);
      if(stopped)
      {
        EXPECT_EQ(track.expires_, 0u);
        EXPECT_EQ(track.sunset_, 0u);
        continue;
      }
      // Fewer following fragments than wanted: come back once the span
      // of those given has passed.
      uint64_t const expires =
        c.lookahead == 3 ? 0 : last_modified + c.lookahead * 2 * us_per_second;
      EXPECT_EQ(track.expires_, expires);
      // Segment 0 is purged after the segment length and the longest of
      // the archive lengths (600 s each), counted from its start.
      EXPECT_EQ(track.sunset_, updated_at + 1200 * us_per_second - duration / 10);
    }
  }
}

TEST_F(lookup_test, no_look_ahead_asked_gives_the_newest_fragment_of_a_running_stream)
{
  ingest("ismv", 4, false, {{"lookahead_fragments", "0"}});
  ASSERT_EQ(ism_->lookahead_fragments, 0u);
  auto track = output_track(trov::playout_format_iss);
  uint64_t const newest = media().start("ismv", 3);
  trov::sample_table_t const table = by_time(newest, 10000000, trov::playout_format_iss, *track);
  EXPECT_EQ(start_of(table), newest);
  EXPECT_EQ(starts_of(track->fragment_timeline_), std::vector<uint64_t>{newest});
  EXPECT_EQ(track->expires_, 0u);
}

// The look-ahead reads (lookahead_fragments + 1) minutes of timeline; at a
// timescale of 35791400 one look-ahead fragment makes that span 2^32 + 704
// ticks, which must not wrap to 704 and hide the following fragment.
TEST_F(lookup_test, look_ahead_span_beyond_32_bits_keeps_the_following_fragment)
{
  ingest("wide", 8, false, {{"lookahead_fragments", "1"}});
  auto track = output_track(trov::playout_format_iss);
  uint32_t const timescale = media().kind("wide").timescale;
  uint64_t const time = media().start("wide", 6);
  trov::sample_table_t const table = by_time(time, timescale, trov::playout_format_iss, *track);
  EXPECT_EQ(start_of(table), time);
  EXPECT_EQ(starts_of(track->fragment_timeline_),
            (std::vector<uint64_t>{time, media().start("wide", 7)}));
}

TEST_F(lookup_test, lookups_read_what_a_running_ingest_has_stored)
{
  // The ingest request stays open while the reader looks fragments up.
  request_t writer(dir_.isml(), "Streams(cam)");
  auto stream = trov::create_pubpoint_input_stream(writer.context);
  std::string const three = media().body("ismv", 3, false);
  std::string const four = media().body("ismv", 4, false);
  // Pieces of the body as the server passes them, without the empty piece
  // that would end it, then a pause of the body (the server tells the
  // stream when nothing more has arrived).
  auto feed = [&](std::string const& bytes) {
    auto const* data = reinterpret_cast<uint8_t const*>(bytes.data());
    for(std::size_t at = 0; at < bytes.size(); at += 8192)
      stream->insert(data + at, data + std::min(bytes.size(), at + 8192));
    stream->flush();
  };
  feed(three);
  open_track();
  auto track = output_track(trov::playout_format_iss);
  uint64_t const third = media().start("ismv", 2);
  trov_test::expect_failure([&] { by_time(third, 10000000, trov::playout_format_iss, *track); },
                            TROV_412, "not enough subsequent fragments available");
  feed(four.substr(three.size()));
  track = output_track(trov::playout_format_iss);
  EXPECT_EQ(start_of(by_time(third, 10000000, trov::playout_format_iss, *track)), third);
  EXPECT_EQ(track->fragment_timeline_.size(), 2u);
}

// ---------------------------------------------------------------------------
// Cache times

// With archive_segment_length 600, archive_length 3600, dvr_window_length
// 120 and archiving on, at T = 1000, a running stream of 1800 s updated at
// U, the fragment at 1300 s lies in segment 2, which is purged at
// U + (600 + 3600) s - (1800 s - 1200 s) = U + 3600 s.
TEST_F(lookup_test, sunset_is_when_the_archive_segment_of_the_fragment_is_purged)
{
  ingest("late", 8, false,
         {{"archiving", "true"}, {"archive_segment_length", "600"},
          {"archive_length", "3600"}, {"dvr_window_length", "120"}});
  uint64_t const updated_at = 1700000000ull * us_per_second;
  {
    auto db = dir_.open_database();
    trov::db_statement_t update(*db, "update streams set duration=?, updated_at=? where track_id=1");
    update << uint64_t(1800000) << updated_at;
    update.execute();
  }
  auto track = output_track(trov::playout_format_mpd);
  trov::sample_table_t const table = by_time(1300000, 1000, trov::playout_format_mpd, *track);
  EXPECT_EQ(start_of(table), 1300000u);
  EXPECT_EQ(track->sunset_, updated_at + 3600 * us_per_second);
  EXPECT_EQ(track->last_modified_, updated_at - (1800 - 1302) * us_per_second);
  EXPECT_EQ(track->expires_, 0u);
  EXPECT_FALSE(track->is_last_fragment_);
  EXPECT_TRUE(track->fragment_timeline_.empty());

  // A fragment stored after the status row was read ends past the status's
  // duration: it is dated after updated_at, not wrapped around.
  {
    auto db = dir_.open_database();
    trov::db_statement_t update(*db, "update streams set duration=? where track_id=1");
    update << uint64_t(1301000);
    update.execute();
  }
  track = output_track(trov::playout_format_mpd);
  by_time(1300000, 1000, trov::playout_format_mpd, *track);
  EXPECT_EQ(track->last_modified_, updated_at + us_per_second);
  EXPECT_EQ(track->sunset_, updated_at + (600 + 3600 - 101) * us_per_second);

  // Archiving without a length keeps every segment: no sunset.
  ism_->archive_length = 0;
  track = output_track(trov::playout_format_mpd);
  by_time(1300000, 1000, trov::playout_format_mpd, *track);
  EXPECT_EQ(track->sunset_, 0u);
}

// ---------------------------------------------------------------------------
// Numbered fragments

struct index_case_t
{
  uint64_t index;
  trov_result code;
  uint64_t start;
};

TEST_F(lookup_test, numbered_fragments_lie_on_the_grid)
{
  ingest("ms", 8, true);
  ism_->mpd_minimum_fragment_length = trov::frac32_t(2, 1);
  index_case_t const cases[] = {
    {0, TROV_OK, 0},
    {7, TROV_OK, 14000},
    {8, TROV_FRAGMENT_NOT_FOUND, 0},
    {UINT64_MAX / 2, TROV_FRAGMENT_NOT_FOUND, 0},
    {UINT64_MAX, TROV_FRAGMENT_NOT_FOUND, 0},
  };
  for(index_case_t const& c : cases)
  {
    SCOPED_TRACE(c.index);
    auto track = output_track(trov::playout_format_mpd);
    auto lookup = [&] {
      return trov::pubpoint_get_offset_by_index(*pubpoint_, c.index,
                                                trov::playout_format_mpd, *track);
    };
    if(c.code != TROV_OK)
    {
      EXPECT_EQ(trov_test::thrown_by([&] { lookup(); }).get_result(), c.code);
      continue;
    }
    trov::sample_table_t const table = lookup();
    EXPECT_EQ(start_of(table), c.start);
    EXPECT_EQ(table.fragment_samples_.size(), 50u);
    EXPECT_EQ(track->is_last_fragment_, c.index == 7);
  }
}

// A player can name a numbered DASH segment of a manifest that numbers
// none: that names no fragment, it is no server fault.
TEST_F(lookup_test, numbered_fragment_without_a_grid_is_not_found)
{
  ingest("ms", 8, true);
  ASSERT_EQ(ism_->get_minimum_fragment_length(trov::playout_format_mpd).x_, 0u);
  auto track = output_track(trov::playout_format_mpd);
  trov_test::expect_failure_containing(
    [&] { trov::pubpoint_get_offset_by_index(*pubpoint_, 7, trov::playout_format_mpd, *track); },
    TROV_404, "fragments are numbered only with a minimum_fragment_length");
}

// ---------------------------------------------------------------------------
// Events

// A metadata stream beside the video, one 16 s sample with three cues of
// 5 s at 3, 4 and 9.999 s: each fragment carries the cues that begin or end
// inside it, however far around it the events were read.
TEST_F(lookup_test, fragment_carries_the_events_that_begin_inside_it)
{
  std::string const scheme = "urn:example:cue";
  dir_.ingest("Streams(cam)", media().body("ms", 8, true));
  dir_.ingest("Streams(cues)",
              trov_test::meta_stream_header() +
                trov_test::meta_stream_fragment(1, 0, 16000,
                                                trov_test::meta_cue(scheme, 1, 3000) +
                                                  trov_test::meta_cue(scheme, 2, 4000) +
                                                  trov_test::meta_cue(scheme, 3, 9999)));
  ism_ = dir_.manifest();
  ASSERT_EQ(ism_->tracks_.size(), 2u);
  auto const is_video = [](trov::smil_switch_t const& record) { return !trov::is_meta(record.trak_); };
  auto const found = std::find_if(ism_->tracks_.begin(), ism_->tracks_.end(), is_video);
  ASSERT_NE(found, ism_->tracks_.end());
  trov::smil_switch_t const& video = *found;
  pubpoint_ = trov::pubpoint_open(reader_.context, *ism_, video.src, 1);

  std::vector<std::vector<uint32_t>> const expected = {{}, {1}, {2}, {}, {1, 2, 3}, {}, {}, {3}};
  for(uint64_t k = 0; k != expected.size(); ++k)
  {
    SCOPED_TRACE(k);
    trov::output_track_t track(trov::playout_format_mpd, video);
    trov::sample_table_t const table =
      by_time(media().start("ms", k), 1000, trov::playout_format_mpd, track);
    std::vector<uint32_t> ids;
    for(trov::emsg_t const& e : table.fragment_samples_.emsgs_)
    {
      EXPECT_EQ(e.scheme_id_uri, scheme);
      ids.push_back(static_cast<uint32_t>(e.id_));
    }
    EXPECT_EQ(ids, expected[k]);
  }
}

// ---------------------------------------------------------------------------
// Stored bytes that went missing

struct missing_case_t
{
  char const* what;
  std::function<void(pubpoint_dir_t const&)> damage;
  trov_result code;
  char const* text;
};

TEST_F(lookup_test, fragment_whose_stored_bytes_are_gone_is_missing)
{
  missing_case_t const cases[] = {
    {"media file removed",
     [](pubpoint_dir_t const& dir) { ASSERT_EQ(::unlink(dir.media("cam.ismv").c_str()), 0); },
     TROV_FRAGMENT_MISSING, "Fragment missing"},
    {"media file cut short",
     [](pubpoint_dir_t const& dir) { ASSERT_EQ(::truncate(dir.media("cam.ismv").c_str(), 4000), 0); },
     TROV_FRAGMENT_MISSING, "Fragment missing"},
    {"stored header boxes removed",
     [](pubpoint_dir_t const& dir) {
       auto db = dir.open_database();
       trov::db_statement_t(*db, "delete from boxes").execute();
     },
     TROV_415, "Missing moov box"},
  };
  for(missing_case_t const& c : cases)
  {
    SCOPED_TRACE(c.what);
    pubpoint_dir_t dir;
    dir.ingest("Streams(cam)", media().body("ismv", 4, true));
    auto ism = dir.manifest();
    auto pubpoint = trov::pubpoint_open(reader_.context, *ism, ism->tracks_.front().src, 1);
    c.damage(dir);
    trov::output_track_t track(trov::playout_format_iss, ism->tracks_.front());
    trov_test::expect_failure_containing(
      [&] {
        trov::pubpoint_get_offset_by_time(*pubpoint, media().start("ismv", 3), 10000000,
                                          trov::playout_format_iss, track);
      },
      c.code, c.text);
  }
}

} // namespace
