// Timelines of publishing-point tracks over a database made with the
// publishing point's own schema and filled with SQL: the statement SQLite
// is given (traced, with its bound values) and its query plan, runs built
// from the rows, the window and its margin, the fixed grid, and cuts at
// SCTE-35 splice points with audio frame alignment.

#include "live/read/pubpoint_timeline.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "io/process_context_life.h"
#include "live/ingest_request.h"
#include "live/ingest/pubpoint_database.h"
#include "manifest/ism.h"
#include "metadata/scte35_model.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/model/mp4_track.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/context_holder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using trov::fragment_timeline_t;
using trov::fragment_timelines_t;
using trov::time_span_t;
using run_list_t = std::vector<std::array<uint64_t, 3>>;

constexpr uint32_t ms = 1000; // a timescale of milliseconds

using timeline_context_t = trov_test::context_holder_t;

/// One statement as SQLite ran it: its text with '?' and with the values.
struct traced_t
{
  std::string sql;
  std::string expanded;
};

int trace_statement(unsigned, void* data, void* statement, void*)
{
  auto* stmt = static_cast<sqlite3_stmt*>(statement);
  char* expanded = sqlite3_expanded_sql(stmt);
  static_cast<std::vector<traced_t>*>(data)->push_back(
    traced_t{sqlite3_sql(stmt), expanded != nullptr ? expanded : ""});
  sqlite3_free(expanded);
  return 0;
}

/// A publishing point's database in a folder of its own, with streams and
/// fragments inserted as ingest would store them.
struct pubpoint_db_t
{
  pubpoint_db_t() : db(trov::create_url_from_path(dir.file("live.db3")),
                       trov::db_mode_write | trov::db_mode_create)
  {
    for(char const* statement : trov::pubpoint_schema_statements)
      trov::db_statement_t(db, statement).execute();
  }

  /// Returns the new stream's id.
  int64_t add_stream(std::string const& name, std::string const& track_name,
                     uint32_t bitrate, uint32_t timescale = ms)
  {
    trov::db_statement_t insert(
      db, "insert into streams (name, state, duration, system_bitrate, track_id, "
          "track_name, timescale, updated_at, expires_at) values (?, 1, 0, ?, 1, ?, ?, 0, 0)");
    insert << name << bitrate << track_name << timescale;
    insert.execute();
    return sqlite3_last_insert_rowid(db.handle());
  }

  void add_fragments(int64_t stream, std::vector<std::pair<uint64_t, uint64_t>> const& fragments)
  {
    trov::db_statement_t insert(
      db, "insert into fragments (stream_id, time, duration, offset, moof_size, mdat_size, "
          "user_index, created_at, src) values (?, ?, ?, 0, 0, 0, 0, 0, null)");
    for(auto const& f : fragments)
    {
      insert << stream << f.first << f.second;
      insert.execute();
    }
  }

  /// `count` fragments of `duration` from `start`.
  void add_steady(int64_t stream, uint64_t start, uint64_t duration, uint32_t count)
  {
    std::vector<std::pair<uint64_t, uint64_t>> fragments;
    for(uint32_t i = 0; i != count; ++i)
      fragments.emplace_back(start + i * duration, duration);
    add_fragments(stream, fragments);
  }

  /// The statements run from here on are kept in `traced`.
  void trace() { sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &trace_statement, &traced); }

  trov_test::temp_dir_t dir{"quillon-timeline"};
  trov::db_t db;
  std::vector<traced_t> traced;
};

trov::ism_t live_manifest()
{
  return trov::ism_t(trov::create_url_from_path("/srv/live/channel.isml"));
}

trov::trak_t video_trak(uint32_t timescale = ms, uint32_t handler = trov::fourcc::vide)
{
  trov::trak_t trak(0, handler);
  trak.mdia_.mdhd_.timescale_ = timescale;
  return trak;
}

// AAC LC, 48000 Hz, stereo: 1024 ticks per frame at a 48 kHz media timescale.
trov::trak_t aac_trak()
{
  trov::trak_t trak(0, trov::fourcc::soun);
  trak.mdia_.mdhd_.timescale_ = 48000;
  auto entry = std::make_shared<trov::audio_sample_entry_t>(trov::make_fourcc("mp4a"));
  entry->codec_config_ = {0x11, 0x90};
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  return trak;
}

run_list_t runs_of(fragment_timeline_t const& timeline)
{
  run_list_t runs;
  for(trov::fragment_run_t const& run : timeline.times_)
    runs.push_back({run.t_, run.d_, run.repeat_});
  return runs;
}

/// An SCTE-35 splice_insert out of network at `seconds`, returning after
/// `break_seconds`, carried in an event message at the same time.
trov::emsg_t splice_out(uint64_t seconds, uint64_t break_seconds)
{
  trov::scte::splice_info_section_t model;
  model.splice_insert_ = std::make_shared<trov::scte::splice_insert_t>();
  model.splice_insert_->splice_event_id = 7;
  model.splice_insert_->out_of_network_indicator = true;
  model.splice_insert_->program_ = std::make_shared<trov::scte::program_t>();
  model.splice_insert_->program_->opt_splice_time_ = trov::scte::splice_time_t{seconds * 90000};
  model.splice_insert_->break_duration_ = std::make_shared<trov::scte::break_duration_t>(
    trov::scte::break_duration_t{true, break_seconds * 90000});
  trov::emsg_t e;
  e.scheme_id_uri = "urn:scte:scte35:2013:bin";
  e.timescale_ = 90000;
  e.presentation_time_ = seconds * 90000;
  e.event_duration_ = break_seconds * 90000;
  e.message_data_ = trov::scte::to_bin(model);
  return e;
}

constexpr char const* select_head =
  "select fragments.time, fragments.duration from fragments inner join streams on "
  "streams.id = fragments.stream_id where";
constexpr char const* select_tail = " group by time order by time asc";

// The statement carries only the bounds that limit anything; the window
// begin is widened by the margin, which the statement subtracts once more.
TEST(pubpoint_timeline, statement_pieces_and_bound_values)
{
  struct
  {
    char const* what;
    trov::delivery_request_t delivery;
    time_span_t window;
    uint64_t widened_begin;
    char const* conditions; // between select_head and select_tail, values bound
  } const cases[] = {
    {"begin 0, open end: a single blank", trov::playout_format_iss, {0, UINT64_MAX}, 0,
     " streams.track_name='video'"},
    {"begin equal to the margin", trov::playout_format_iss, {16000, UINT64_MAX}, 0,
     " streams.track_name='video'"},
    {"widened begin not above the margin", trov::playout_format_iss, {32000, UINT64_MAX}, 16000,
     " streams.track_name='video'"},
    {"no grid at 1000: margin 16000", trov::playout_format_iss, {40000, UINT64_MAX}, 24000,
     " time>=8000 and streams.track_name='video'"},
    {"begin 0, closed end", trov::playout_format_mpd, {0, 90000}, 0,
     " time<90000 and streams.track_name='video'"},
    {"both bounds", trov::playout_format_mpd, {50000, 90000}, 34000,
     " time>=18000 and time<90000 and streams.track_name='video'"},
    {"HLS 4/1 grid: 60 s widened to 44 s, 28 s bound", trov::playout_format_hls,
     {60000, UINT64_MAX}, 44000, " time>=28000 and streams.track_name='video'"},
    {"second HLS kind, same grid", trov::delivery_hls_keyframes, {60000, 70000}, 44000,
     " time>=28000 and time<70000 and streams.track_name='video'"},
    {"HDS filters by bitrate", trov::playout_format_hds, {60000, UINT64_MAX}, 44000,
     " time>=28000 and streams.track_name='video' and streams.system_bitrate=400000"},
    {"archive listing filters by bitrate", trov::delivery_pubpoint_archive, {0, UINT64_MAX},
     0, " streams.track_name='video' and streams.system_bitrate=400000"},
  };
  timeline_context_t holder;
  trov::ism_t const ism = live_manifest();
  trov::trak_t const trak = video_trak();
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.what);
    pubpoint_db_t store;
    store.trace();
    time_span_t window = c.window;
    trov::construct_timeline(holder.context, store.db, ism, trak, "video", 400000, window,
                             c.delivery, {});
    EXPECT_EQ(window.first, c.widened_begin);
    EXPECT_EQ(window.second, c.window.second);
    ASSERT_EQ(store.traced.size(), 1u);
    EXPECT_EQ(store.traced[0].expanded,
              std::string(select_head) + c.conditions + select_tail);
  }
}

TEST(pubpoint_timeline, statement_parameters_in_piece_order)
{
  pubpoint_db_t store;
  store.trace();
  trov::select_fragment_timeline("audio", 128000, {30000, 40000}, ms, store.db,
                                 trov::playout_format_hds, 5000);
  ASSERT_EQ(store.traced.size(), 1u);
  EXPECT_EQ(store.traced[0].sql,
            std::string(select_head) +
              " time>=? and time<? and streams.track_name=? and streams.system_bitrate=?" +
              select_tail);
  EXPECT_EQ(store.traced[0].expanded,
            std::string(select_head) +
              " time>=25000 and time<40000 and streams.track_name='audio' and "
              "streams.system_bitrate=128000" +
              select_tail);
}

// Times are stored as signed 64-bit integers: a bound beyond them is held
// at the largest, not wrapped to a negative value that would read every row
// from the start (or none before the end).
TEST(pubpoint_timeline, bounds_beyond_the_stored_range)
{
  pubpoint_db_t store;
  store.add_steady(store.add_stream("video.ismv", "video", 400000), 0, 2000, 3);
  store.trace();
  uint64_t const huge = (uint64_t(1) << 63) + 5;
  struct
  {
    time_span_t window;
    char const* bounds;
    run_list_t runs;
  } const cases[] = {
    {{UINT64_MAX - 1, UINT64_MAX}, " time>=9223372036854775807", {}},
    {{huge, UINT64_MAX}, " time>=9223372036854775807", {}},
    {{0, huge}, " time<9223372036854775807", {{0, 2000, 2}}},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.bounds);
    store.traced.clear();
    fragment_timeline_t const timeline = trov::select_fragment_timeline(
      "video", 0, c.window, ms, store.db, trov::playout_format_iss, 0);
    EXPECT_EQ(runs_of(timeline), c.runs);
    ASSERT_EQ(store.traced.size(), 1u);
    EXPECT_EQ(store.traced[0].expanded, std::string(select_head) + c.bounds +
                                          " and streams.track_name='video'" + select_tail);
  }
}

// A name from outside is a bound value: quotes in it change nothing.
TEST(pubpoint_timeline, track_name_is_bound_not_spliced)
{
  pubpoint_db_t store;
  int64_t const quoted = store.add_stream("v.ismv", "vi'deo\" or 1=1 --", 400000);
  int64_t const other = store.add_stream("o.ismv", "other", 400000);
  store.add_steady(quoted, 0, 2000, 3);
  store.add_steady(other, 10000, 2000, 3);
  fragment_timeline_t const timeline = trov::select_fragment_timeline(
    "vi'deo\" or 1=1 --", 0, {0, UINT64_MAX}, ms, store.db, trov::playout_format_iss, 0);
  EXPECT_EQ(runs_of(timeline), (run_list_t{{0, 2000, 2}}));
}

TEST(pubpoint_timeline, runs_from_fragment_rows)
{
  struct
  {
    char const* what;
    std::vector<std::pair<uint64_t, uint64_t>> fragments; // inserted in this order
    run_list_t runs;
    uint32_t count;
    uint64_t max_duration;
  } const cases[] = {
    {"no rows", {}, {}, 0, 0},
    {"a gap and a change of duration",
     {{0, 2000}, {2000, 2000}, {4000, 2000}, {6000, 1000}, {9000, 2000}},
     {{0, 2000, 2}, {6000, 1000, 0}, {9000, 2000, 0}}, 5, 2000},
    {"rows stored out of order", {{4000, 2000}, {0, 2000}, {2000, 2000}}, {{0, 2000, 2}}, 3, 2000},
    {"duration back to a former one starts a run",
     {{0, 2000}, {2000, 3000}, {5000, 2000}}, {{0, 2000, 0}, {2000, 3000, 0}, {5000, 2000, 0}},
     3, 3000},
    {"a duration beyond 32 bits is kept whole", {{0, 0x100000000ull}}, {{0, 0x100000000ull, 0}},
     1, 0x100000000ull},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.what);
    pubpoint_db_t store;
    store.add_fragments(store.add_stream("video.ismv", "video", 400000), c.fragments);
    fragment_timeline_t const timeline = trov::select_fragment_timeline(
      "video", 400000, {0, UINT64_MAX}, ms, store.db, trov::playout_format_iss, 0);
    EXPECT_EQ(runs_of(timeline), c.runs);
    EXPECT_EQ(timeline.size(), c.count);
    EXPECT_EQ(timeline.max_duration_, c.max_duration);
    EXPECT_EQ(timeline.timescale_, ms);
    EXPECT_EQ(timeline.first_sequence_number_, 0u);
  }
}

// Streams of one track name (two bitrates of one camera, or a stream the
// encoder posted again) give each time once; HDS and the archive listing
// take only the streams of their bitrate.
TEST(pubpoint_timeline, streams_of_one_track_name)
{
  pubpoint_db_t store;
  int64_t const low = store.add_stream("video_400.ismv", "video", 400000);
  int64_t const high = store.add_stream("video_800.ismv", "video", 800000);
  int64_t const audio = store.add_stream("audio.ismv", "audio", 128000);
  store.add_fragments(low, {{0, 2000}, {2000, 2000}});
  store.add_fragments(high, {{0, 2000}, {2000, 2000}, {4000, 2000}});
  store.add_fragments(audio, {{0, 1000}, {6000, 2000}});

  struct
  {
    trov::delivery_request_t delivery;
    uint32_t bitrate;
    run_list_t runs;
  } const cases[] = {
    {trov::playout_format_iss, 0, {{0, 2000, 2}}},
    {trov::playout_format_hls, 400000, {{0, 2000, 2}}},
    {trov::playout_format_mpd, 1, {{0, 2000, 2}}},
    {trov::playout_format_hds, 400000, {{0, 2000, 1}}},
    {trov::playout_format_hds, 800000, {{0, 2000, 2}}},
    {trov::delivery_pubpoint_archive, 400000, {{0, 2000, 1}}},
    {trov::delivery_pubpoint_archive, 128000, {}},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.delivery.format_) + "/" + std::to_string(c.delivery.variant_) + " at " + std::to_string(c.bitrate));
    fragment_timeline_t const timeline = trov::select_fragment_timeline(
      "video", c.bitrate, {0, UINT64_MAX}, ms, store.db, c.delivery, 0);
    EXPECT_EQ(runs_of(timeline), c.runs);
  }
}

// Window 60 s at 1000 without a grid: widened to 44 s, the statement reads
// from 28 s. A fragment is kept when it ends after the widened begin.
TEST(pubpoint_timeline, window_edges)
{
  pubpoint_db_t store;
  int64_t const stream = store.add_stream("video.ismv", "video", 400000);
  store.add_fragments(stream, {{27000, 1000},   // before the statement's bound
                               {28000, 16000},  // ends exactly at the widened begin
                               {44000, 0},      // empty, at the widened begin
                               {44001, 20000},  // straddles the window begin
                               {64001, 5999},
                               {70000, 2000},   // starts at the window end
                               {72000, 2000}});
  timeline_context_t holder;
  time_span_t window{60000, 70000};
  fragment_timelines_t const timelines =
    trov::construct_timeline(holder.context, store.db, live_manifest(), video_trak(), "video",
                             0, window, trov::playout_format_iss, {});
  EXPECT_EQ(window.first, 44000u);
  ASSERT_EQ(timelines.timelines_.size(), 1u);
  EXPECT_EQ(runs_of(timelines.timelines_[0]), (run_list_t{{44001, 20000, 0}, {64001, 5999, 0}}));

  // A fragment that starts before the widened begin and ends after it.
  int64_t const long_one = store.add_stream("long.ismv", "long", 400000);
  store.add_fragments(long_one, {{30000, 20000}, {50000, 20000}});
  time_span_t second{60000, UINT64_MAX};
  fragment_timelines_t const straddling =
    trov::construct_timeline(holder.context, store.db, live_manifest(), video_trak(), "long",
                             0, second, trov::playout_format_iss, {});
  ASSERT_EQ(straddling.timelines_.size(), 1u);
  EXPECT_EQ(runs_of(straddling.timelines_[0]), (run_list_t{{30000, 20000, 1}}));
}

TEST(pubpoint_timeline, empty_database_gives_one_empty_timeline)
{
  pubpoint_db_t store;
  timeline_context_t holder;
  trov::ism_t ism = live_manifest();
  ism.timed_metadata = true;
  ism.splice_media = true;
  for(trov::delivery_request_t delivery : {trov::playout_format_iss, trov::playout_format_hls, trov::playout_format_hds})
  {
    time_span_t window{60000, UINT64_MAX};
    fragment_timelines_t const timelines = trov::construct_timeline(
      holder.context, store.db, ism, video_trak(), "video", 0, window, delivery,
      {splice_out(61, 10)});
    ASSERT_EQ(timelines.timelines_.size(), 1u);
    EXPECT_TRUE(timelines.timelines_[0].empty());
    EXPECT_EQ(timelines.timelines_[0].timescale_, ms);
  }
}

// On a fixed grid the timeline has one fragment per slot, numbered from the
// slot of its first fragment; an empty slot is a fragment of duration 0.
TEST(pubpoint_timeline, resampled_on_the_grid)
{
  struct
  {
    char const* what;
    char const* length; // hls_minimum_fragment_length, "" for the live default 4/1
    std::vector<std::pair<uint64_t, uint64_t>> fragments;
    run_list_t runs;
    uint32_t count;
    uint64_t first_sequence;
  } const cases[] = {
    {"2 s fragments on the default 4 s grid", "",
     {{0, 2000}, {2000, 2000}, {4000, 2000}, {6000, 2000}, {8000, 2000}, {10000, 2000}},
     {{0, 4000, 2}}, 3, 0},
    {"numbered from the slot of the first fragment", "",
     {{100000, 2000}, {102000, 2000}, {104000, 2000}, {106000, 2000}}, {{100000, 4000, 1}}, 2, 25},
    {"empty slots", "",
     {{0, 2000}, {2000, 2000}, {4000, 2000}, {6000, 2000}, {16000, 2000}, {18000, 2000}},
     {{0, 4000, 1}, {8000, 0, 1}, {16000, 4000, 0}}, 5, 0},
    {"a 6 s grid over 2 s fragments", "6",
     {{0, 2000}, {2000, 2000}, {4000, 2000}, {6000, 2000}, {8000, 2000}, {10000, 2000}},
     {{0, 6000, 1}}, 2, 0},
  };
  timeline_context_t holder;
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.what);
    pubpoint_db_t store;
    store.add_fragments(store.add_stream("video.ismv", "video", 400000), c.fragments);
    trov::ism_t ism = live_manifest();
    if(*c.length)
    {
      ASSERT_EQ(ism.set_option_pair("hls_minimum_fragment_length", c.length), TROV_OK);
    }
    time_span_t window{0, UINT64_MAX};
    fragment_timelines_t const timelines = trov::construct_timeline(
      holder.context, store.db, ism, video_trak(), "video", 0, window, trov::playout_format_hls, {});
    ASSERT_EQ(timelines.timelines_.size(), 1u);
    fragment_timeline_t const& timeline = timelines.timelines_[0];
    EXPECT_EQ(runs_of(timeline), c.runs);
    EXPECT_EQ(timeline.size(), c.count);
    EXPECT_EQ(timeline.first_sequence_number_, c.first_sequence);
  }
}

// The minimum fragment length is also a request option: one whose slot does
// not fit 32 bits of the track's timescale is refused as a bad request.
TEST(pubpoint_timeline, grid_slot_beyond_32_bits_is_a_bad_request)
{
  pubpoint_db_t store;
  store.add_steady(store.add_stream("video.ismv", "video", 400000, 10000000), 0, 20000000, 3);
  timeline_context_t holder;
  trov::ism_t ism = live_manifest();
  // 429 s is the longest slot that fits at 10 MHz.
  ASSERT_EQ(ism.set_option_pair("hls_minimum_fragment_length", "429"), TROV_OK);
  time_span_t window{0, UINT64_MAX};
  EXPECT_EQ(trov::construct_timeline(holder.context, store.db, ism, video_trak(10000000),
                                     "video", 0, window, trov::playout_format_hls, {})
              .timelines_.size(),
            1u);
  ASSERT_EQ(ism.set_option_pair("hls_minimum_fragment_length", "430"), TROV_OK);
  window = {0, UINT64_MAX};
  try
  {
    trov::construct_timeline(holder.context, store.db, ism, video_trak(10000000), "video", 0,
                             window, trov::playout_format_hls, {});
    FAIL() << "no exception";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_400);
    EXPECT_NE(std::string(e.what()).find("430/1 s of track video"), std::string::npos) << e.what();
  }
}

TEST(pubpoint_timeline, zero_timescale_is_unsupported_media)
{
  pubpoint_db_t store;
  timeline_context_t holder;
  time_span_t window{0, UINT64_MAX};
  try
  {
    trov::construct_timeline(holder.context, store.db, live_manifest(), video_trak(0), "video",
                             0, window, trov::playout_format_hls, {});
    FAIL() << "no exception";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415);
  }
}

/// Start, duration and first sequence number of every timeline.
struct piece_t
{
  run_list_t runs;
  uint64_t first_sequence;
};

void expect_pieces(fragment_timelines_t const& timelines, std::vector<piece_t> const& pieces)
{
  ASSERT_EQ(timelines.timelines_.size(), pieces.size());
  for(std::size_t i = 0; i != pieces.size(); ++i)
  {
    SCOPED_TRACE("timeline " + std::to_string(i));
    EXPECT_EQ(runs_of(timelines.timelines_[i]), pieces[i].runs);
    EXPECT_EQ(timelines.timelines_[i].first_sequence_number_, pieces[i].first_sequence);
  }
}

// A break from 11 s to 21 s over 2 s fragments: the nearest boundaries move
// onto the splice points and the timeline is cut there.
TEST(pubpoint_timeline, cut_at_splice_points)
{
  pubpoint_db_t store;
  store.add_steady(store.add_stream("video.ismv", "video", 400000), 0, 2000, 20);
  timeline_context_t holder;
  trov::ism_t ism = live_manifest();
  ism.timed_metadata = true;
  ism.splice_media = true;
  std::vector<trov::emsg_t> const events = {splice_out(11, 10)};

  time_span_t window{0, UINT64_MAX};
  expect_pieces(trov::construct_timeline(holder.context, store.db, ism, video_trak(), "video", 0,
                                         window, trov::playout_format_iss, events),
                {{{{0, 2000, 4}, {10000, 1000, 0}}, 0},
                 {{{11000, 3000, 0}, {14000, 2000, 2}, {20000, 1000, 0}}, 6},
                 {{{21000, 3000, 0}, {24000, 2000, 7}}, 11}});

  // On the HLS 4 s grid the slots are cut and keep numbering on.
  window = {0, UINT64_MAX};
  expect_pieces(trov::construct_timeline(holder.context, store.db, ism, video_trak(), "video", 0,
                                         window, trov::playout_format_hls, events),
                {{{{0, 4000, 1}, {8000, 3000, 0}}, 0},
                 {{{11000, 5000, 1}}, 3},
                 {{{21000, 3000, 0}, {24000, 4000, 3}}, 5}});
}

// Nothing is cut for a timed-metadata track, for the archive listing, or
// unless both timed_metadata and splice_media are on.
TEST(pubpoint_timeline, kept_whole_where_splicing_does_not_apply)
{
  pubpoint_db_t store;
  store.add_steady(store.add_stream("video.ismv", "video", 400000), 0, 2000, 20);
  timeline_context_t holder;
  std::vector<trov::emsg_t> const events = {splice_out(11, 10)};
  struct
  {
    char const* what;
    bool timed_metadata;
    bool splice_media;
    uint32_t handler;
    trov::delivery_request_t delivery;
  } const cases[] = {
    {"meta track", true, true, trov::fourcc::meta, trov::playout_format_iss},
    {"archive listing", true, true, trov::fourcc::vide, trov::delivery_pubpoint_archive},
    {"no timed_metadata", false, true, trov::fourcc::vide, trov::playout_format_iss},
    {"no splice_media", true, false, trov::fourcc::vide, trov::playout_format_iss},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.what);
    trov::ism_t ism = live_manifest();
    ism.timed_metadata = c.timed_metadata;
    ism.splice_media = c.splice_media;
    time_span_t window{0, UINT64_MAX};
    expect_pieces(trov::construct_timeline(holder.context, store.db, ism,
                                           video_trak(ms, c.handler), "video", 400000, window,
                                           c.delivery, events),
                  {{{{0, 2000, 19}}, 0}});
  }
}

// In an audio track a splice point inside a fragment moves up onto the
// next whole AAC frame (1024 ticks at 48 kHz) from the fragment's start.
TEST(pubpoint_timeline, audio_splice_points_on_frames)
{
  pubpoint_db_t store;
  store.add_steady(store.add_stream("audio.ismv", "audio", 128000, 48000), 0, 96000, 20);
  timeline_context_t holder;
  trov::ism_t ism = live_manifest();
  ism.timed_metadata = true;
  ism.splice_media = true;
  time_span_t window{0, UINT64_MAX};
  fragment_timelines_t const timelines =
    trov::construct_timeline(holder.context, store.db, ism, aac_trak(), "audio", 0, window,
                             trov::playout_format_iss, {splice_out(11, 10)});
  // 11 s = 528000 lies 48000 ticks into the fragment at 480000: 47 frames.
  uint64_t const out = 480000 + 47 * 1024;
  uint64_t const in = 960000 + 47 * 1024;
  expect_pieces(timelines,
                {{{{0, 96000, 4}, {480000, out - 480000, 0}}, 0},
                 {{{out, 672000 - out, 0}, {672000, 96000, 2}, {960000, in - 960000, 0}}, 6},
                 {{{in, 1152000 - in, 0}, {1152000, 96000, 7}}, 11}});
}

// Cutting may leave no fragment (a splice point just past the only one
// drops it): the result is still one timeline.
TEST(pubpoint_timeline, splice_leaving_no_fragment_gives_one_empty_timeline)
{
  timeline_context_t holder;
  trov::ism_t ism = live_manifest();
  ism.splice_media = true;
  fragment_timeline_t timeline;
  timeline.timescale_ = ms;
  timeline.add(0, 2000);
  fragment_timelines_t const timelines =
    trov::splice_timeline(timeline, holder.context, ism, video_trak(), {splice_out(5, 30)});
  ASSERT_EQ(timelines.timelines_.size(), 1u);
  EXPECT_TRUE(timelines.timelines_[0].empty());
  EXPECT_EQ(timelines.timelines_[0].timescale_, ms);
}

TEST(pubpoint_timeline, consecutive_sequence_assertion)
{
  auto piece = [](uint64_t first, uint32_t count) {
    fragment_timeline_t timeline;
    timeline.timescale_ = ms;
    timeline.first_sequence_number_ = first;
    for(uint32_t i = 0; i != count; ++i)
      timeline.add((first + i) * 2000, 2000);
    return timeline;
  };
  fragment_timelines_t timelines;
  timelines.timelines_ = {piece(3, 2), piece(5, 4), piece(9, 1)};
  EXPECT_NO_THROW(trov::check_timeline_sequences(timelines));
  for(uint64_t wrong : {4u, 6u, 10u})
  {
    SCOPED_TRACE(wrong);
    timelines.timelines_ = {piece(3, 2), piece(5, 4), piece(wrong, 1)};
    try
    {
      trov::check_timeline_sequences(timelines);
      FAIL() << "no exception";
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_500);
      EXPECT_NE(std::string(e.what()).find("sequence == list[i].first_sequence_number_"),
                std::string::npos)
        << e.what();
    }
  }
}

/// The detail lines of SQLite's plan for `sql`.
std::vector<std::string> query_plan(trov::db_t& db, std::string const& sql)
{
  trov::db_statement_t explain(db, "explain query plan " + sql);
  std::vector<std::string> lines;
  while(explain.step())
  {
    int32_t id = 0;
    int32_t parent = 0;
    int32_t unused = 0;
    std::string detail;
    explain >> id >> parent >> unused >> detail;
    lines.push_back(detail);
  }
  return lines;
}

// A bounded window is found through the fragments_time index, never by
// reading every fragment: a 24-hour publishing point costs what a minute does.
TEST(pubpoint_timeline, bounded_window_uses_the_time_index)
{
  pubpoint_db_t store;
  for(uint32_t s = 0; s != 4; ++s)
    store.add_steady(store.add_stream("s" + std::to_string(s) + ".ismv",
                                      s < 2 ? "video" : "audio", 100000 * (s + 1)),
                     0, 2000, 500);
  store.trace();
  struct
  {
    time_span_t window;
    trov::delivery_request_t delivery;
    char const* search;
  } const cases[] = {
    {{60000, UINT64_MAX}, trov::playout_format_iss, "(time>?)"},
    {{60000, 120000}, trov::playout_format_mpd, "(time>? AND time<?)"},
    {{60000, 120000}, trov::playout_format_hds, "(time>? AND time<?)"},
  };
  for(auto const& c : cases)
  {
    store.traced.clear();
    trov::select_fragment_timeline("video", 100000, c.window, ms, store.db, c.delivery, 16000);
    ASSERT_EQ(store.traced.size(), 1u);
    std::vector<std::string> const plan = query_plan(store.db, store.traced[0].sql);
    SCOPED_TRACE(store.traced[0].sql);
    bool indexed = false;
    for(std::string const& line : plan)
    {
      SCOPED_TRACE(line);
      EXPECT_EQ(line.find("SCAN fragments"), std::string::npos);
      indexed = indexed ||
                line == std::string("SEARCH fragments USING INDEX fragments_time ") + c.search;
    }
    EXPECT_TRUE(indexed);
  }
}

// A reader's connection is read-only and never waits for ingest: while a
// writer holds uncommitted fragments the reader sees the committed ones at
// once, with no busy waiting allowed.
TEST(pubpoint_timeline, read_only_reader_beside_an_open_write)
{
  pubpoint_db_t store;
  int64_t const stream = store.add_stream("video.ismv", "video", 400000);
  store.add_steady(stream, 0, 2000, 3);

  trov::db_statement_t begin(store.db, "begin immediate");
  begin.execute();
  store.add_steady(stream, 6000, 2000, 2);
  trov::db_options_t no_wait;
  no_wait.busy_limit_ms = 0;
  trov::db_t reader(trov::create_url_from_path(store.dir.file("live.db3")), 0, no_wait);
  auto read = [&reader]() {
    return trov::select_fragment_timeline("video", 0, {0, UINT64_MAX}, ms, reader,
                                          trov::playout_format_iss, 0);
  };
  EXPECT_EQ(runs_of(read()), (run_list_t{{0, 2000, 2}}));
  trov::db_statement_t(store.db, "commit").execute();
  EXPECT_EQ(runs_of(read()), (run_list_t{{0, 2000, 4}}));
}

/// The times of the fragments of a fragmented MP4 as ffprobe reads them:
/// each key frame's decode time starts one, the last packet's end closes
/// the last.
run_list_t ffprobe_fragment_runs(std::string const& path)
{
  std::istringstream lines(trov_test::run_command(
    "ffprobe -v error -select_streams v -show_entries packet=dts,duration,flags -of csv=p=0 '" +
    path + "'"));
  fragment_timeline_t timeline;
  std::vector<uint64_t> starts;
  uint64_t end = 0;
  for(std::string line; std::getline(lines, line);)
  {
    uint64_t dts = 0;
    uint64_t duration = 0;
    char flags[8] = {};
    if(std::sscanf(line.c_str(), "%" SCNu64 ",%" SCNu64 ",%7s", &dts, &duration, flags) != 3)
      continue;
    if(flags[0] == 'K')
      starts.push_back(dts);
    end = dts + duration;
  }
  starts.push_back(end);
  for(std::size_t i = 1; i < starts.size(); ++i)
    timeline.add(starts[i - 1], starts[i] - starts[i - 1]);
  return runs_of(timeline);
}

// What ingest stores reads back as the encoder's fragments: a 7-second
// ffmpeg encode with a key frame (and so a fragment) every 2 seconds,
// pushed as fragmented MP4 and read through a read-only connection opened
// after ingest closed its own (no -wal or -shm file left beside it).
TEST(pubpoint_timeline, ingested_fragments_read_back_as_ffprobe_sees_them)
{
  if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
    QUILLON_SKIP_WITHOUT_PEER("no ffmpeg or ffprobe");
  trov_test::temp_dir_t dir("quillon-timeline-ingest");
  ::setenv("QUILLON_LOCK_DIR", dir.file("locks").c_str(), 1);
  std::string const media = dir.file("camera.mp4");
  trov_test::run_command(
    "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25 "
    "-t 7 -c:v libx264 -bf 0 -g 50 -keyint_min 50 -sc_threshold 0 -video_track_timescale 1000 "
    "-movflags frag_keyframe+empty_moov+default_base_moof+skip_trailer '" + media + "'");
  std::string const isml = dir.file("live.isml");
  std::vector<uint8_t> const body = trov_test::read_bytes(media);
  trov_test::post(isml, "Streams(camera)", std::string(body.begin(), body.end()));
  ::unsetenv("QUILLON_LOCK_DIR");
  for(char const* suffix : {"-wal", "-shm"})
    EXPECT_NE(::access((dir.file("live.db3") + suffix).c_str(), F_OK), 0) << suffix;

  trov::db_t reader(trov::create_url_from_path(dir.file("live.db3")), 0);
  trov::db_statement_t row(reader, "select track_name, timescale from streams");
  ASSERT_TRUE(row.step());
  std::string track_name;
  int32_t timescale = 0;
  row >> track_name >> timescale;
  EXPECT_EQ(timescale, 1000);

  timeline_context_t holder;
  std::unique_ptr<trov::ism_t> const ism = trov_test::read_manifest(isml);
  time_span_t window{0, UINT64_MAX};
  fragment_timelines_t const timelines =
    trov::construct_timeline(holder.context, reader, *ism, video_trak(1000), track_name, 0,
                             window, trov::playout_format_iss, {});
  ASSERT_EQ(timelines.timelines_.size(), 1u);
  run_list_t const expected = ffprobe_fragment_runs(media);
  EXPECT_EQ(expected, (run_list_t{{0, 2000, 2}, {6000, 1000, 0}}));
  EXPECT_EQ(runs_of(timelines.timelines_[0]), expected);
}

} // namespace
