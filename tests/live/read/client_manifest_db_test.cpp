// The presentation of a live publishing point as the outputs ask for it.
// Databases filled with hand-made stream and fragment rows (stored moov
// boxes taken from ffmpeg-made media, or written for handlers an encoder
// does not send) show the window, DVR and filter arithmetic through the
// flags, the track list and the timelines; a publishing point filled by
// ingest shows the timelines' clamping on real fragments.
#include "live/read/client_manifest_db.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "input/client_manifest_create.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "io/db_transaction.h"
#include "live/read/pubpoint.h"
#include "live/ingest/pubpoint_database.h"
#include "live/read/pubpoint_window.h"
#include "live/stream_row.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "manifest/track_description.h"
#include "mp4/model/mp4_movie.h"
#include "mp4/mp4_records_event.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_writer.h"
#include "mp4/write/mp4_writer_movie.h"

#include "live/ingest_request.h"
#include "live/ingest_test_boxes.h"
#include "live/ingest_test_media.h"
#include "live/pubpoint_fill.h"
#include "support/peers.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

using bytes_t = std::vector<uint8_t>;
using trov::delivery_request_t;
using trov_test::ingest_media_t;
using request_t = trov_test::ingest_request_t;

constexpr uint64_t open_time = UINT64_MAX;
constexpr uint64_t seconds_us = 1000000;
constexpr uint32_t meta = trov::make_fourcc("meta");
constexpr uint32_t vide = trov::make_fourcc("vide");

// ---------------------------------------------------------------------------
// Stored moov boxes

uint32_t get_be32(bytes_t const& bytes, std::size_t at)
{
  return (uint32_t(bytes.at(at)) << 24) | (uint32_t(bytes.at(at + 1)) << 16) |
         (uint32_t(bytes.at(at + 2)) << 8) | uint32_t(bytes.at(at + 3));
}

void put_be32(bytes_t& bytes, std::size_t at, uint32_t value)
{
  for(int i = 0; i < 4; ++i)
    bytes.at(at + i) = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The payload [first, second) of every child of `type` in [begin, end).
std::vector<std::pair<std::size_t, std::size_t>>
child_payloads(bytes_t const& bytes, std::size_t begin, std::size_t end,
               std::string const& type)
{
  std::vector<std::pair<std::size_t, std::size_t>> found;
  while(begin + 8 <= end)
  {
    std::size_t const size = get_be32(bytes, begin);
    EXPECT_GE(size, 8u);
    if(size < 8 || begin + size > end)
      break;
    if(std::string(bytes.begin() + begin + 4, bytes.begin() + begin + 8) == type)
      found.emplace_back(begin + 8, begin + size);
    begin += size;
  }
  return found;
}

std::pair<std::size_t, std::size_t> only_child(bytes_t const& bytes,
                                               std::pair<std::size_t, std::size_t> in,
                                               std::string const& type)
{
  auto const found = child_payloads(bytes, in.first, in.second, type);
  EXPECT_EQ(found.size(), 1u) << type;
  return found.at(0);
}

// The offset of a 32-bit field that follows the two times of a version 0
// (32-bit) or 1 (64-bit) header: tkhd's track id, mdhd's timescale.
std::size_t after_times(bytes_t const& bytes, std::size_t payload)
{
  return payload + (bytes.at(payload) == 1 ? 20 : 12);
}

// An ffmpeg-made moov whose track `track_id` has media timescale `timescale`.
bytes_t with_media_timescale(bytes_t moov, uint32_t track_id, uint32_t timescale)
{
  auto const top = std::make_pair(std::size_t(8), moov.size());
  for(auto const& trak : child_payloads(moov, top.first, top.second, "trak"))
  {
    auto const tkhd = only_child(moov, trak, "tkhd");
    if(get_be32(moov, after_times(moov, tkhd.first)) != track_id)
      continue;
    auto const mdhd = only_child(moov, only_child(moov, trak, "mdia"), "mdhd");
    put_be32(moov, after_times(moov, mdhd.first), timescale);
    return moov;
  }
  ADD_FAILURE() << "no track " << track_id;
  return moov;
}

// The ffmpeg-made video track (track 1) in `timescale`.
bytes_t video_moov(uint32_t timescale)
{
  return with_media_timescale(ingest_media_t::get().first_box("fmp4", "moov"), 1, timescale);
}

// A movie of one track (id 1) of `handler` without sample entries, for the
// handlers no encoder here sends.
bytes_t written_moov(uint32_t handler, uint32_t timescale)
{
  trov::moov_t moov(0);
  trov::trak_t trak(0, handler);
  trak.tkhd_.track_id_ = 1;
  trak.mdia_.mdhd_.timescale_ = timescale;
  moov.traks_.push_back(trak);
  moov.mvhd_.next_track_id_ = 2;
  trov::ftyp_t ftyp;
  ftyp.set_major_brand(trov::make_fourcc("isml"), 1);
  bytes_t bytes(trov::moov_size(ftyp, moov));
  trov::memory_writer writer(bytes.data(), bytes.size());
  EXPECT_EQ(trov::moov_write(ftyp, moov, writer), bytes.size());
  return bytes;
}

// ---------------------------------------------------------------------------
// A publishing point of hand-made rows

// A test name from a case's description.
std::string case_name(char const* text)
{
  std::string name(text);
  for(char& c : name)
    c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

struct stream_spec_t
{
  std::string name;
  std::string track_name;
  bytes_t moov;
  uint32_t timescale = 1000;
  uint64_t duration = 0;
  /// 0 running, 1 stopped.
  int32_t state = 0;
  uint64_t updated_at = 1000;
  int64_t expires_at = 0;
  /// Fragments of this many ticks from 0 to the duration; 0 for none.
  uint64_t fragment = 0;
  /// The manifest lists the track.
  bool listed = true;
};

class pubpoint_rows_t
{
public:
  pubpoint_rows_t()
  {
    db_ = trov::open_pubpoint_database(url_of("live.db3"));
    trov::create_pubpoint_schema(*db_, [] {});
  }

  trov::url_t url_of(std::string const& name) const
  {
    return trov::url_t("file://" + dir_.file(name));
  }

  std::string isml() const { return dir_.file("live.isml"); }
  /// Closes the connection that made the rows.
  void close_writer() { db_.reset(); }
  trov::ism_t& ism() { return ism_; }
  trov::db_t& db() { return *db_; }

  void add(stream_spec_t const& spec)
  {
    trov::stream_row_t row;
    row.name_ = spec.name;
    row.track_id_ = 1;
    row.moov_ = spec.moov;
    trov::trak_t const trak = trov::get_stream_trak_model(row);
    {
      trov::db_transaction_t transaction(*db_, trov::db_transaction_t::immediate);
      store_moov(spec.name, spec.moov);
      store_row(spec, trov::get_sample_entry_avg_bitrate(trak));
      store_fragments(spec);
      transaction.commit();
    }
    if(spec.listed)
      list(spec.name, spec.track_name, trak);
  }

  /// A manifest record of the stream name and track name, stored or not.
  void list(std::string const& name, std::string const& track_name,
            trov::trak_t const& trak)
  {
    trov::smil_attributes_t attributes{trov::url_t(name)};
    attributes.track_name = track_name;
    ism_.tracks_.push_back(trov::make_smil_switch(attributes, trak));
  }

  /// A caption record: listed, never ingested.
  void list_captions(std::string const& track_name)
  {
    trov::smil_switch_t record(trov::make_fourcc("sbtl"));
    record.src = trov::url_t("captions.ismt");
    record.track_name = track_name;
    ism_.tracks_.push_back(record);
  }

  /// The builder as the outputs get it, for a request of [begin, end)
  /// microseconds.
  std::unique_ptr<trov::create_client_manifest>
  build(delivery_request_t delivery, uint64_t begin = open_time, uint64_t end = open_time)
  {
    request_ = std::make_unique<request_t>(isml(), "");
    request_->context.options_->begin = begin;
    request_->context.options_->end = end;
    return trov::create_client_manifest_for(request_->context, ism_, delivery);
  }

private:
  void store_moov(std::string const& name, bytes_t const& moov)
  {
    trov::db_statement_t insert(
      *db_, "insert or ignore into boxes(name, type, data) values(?,?,?)");
    insert << name << static_cast<int32_t>(trov::make_fourcc("moov"))
           << trov::db_bytes_t{moov.data(), moov.data() + moov.size()};
    insert.execute();
  }

  void store_row(stream_spec_t const& spec, uint32_t bitrate)
  {
    trov::db_statement_t insert(
      *db_, "insert into streams(name, state, duration, system_bitrate, track_id, "
            "track_name, timescale, updated_at, expires_at) values(?,?,?,?,?,?,?,?,?)");
    insert << spec.name << spec.state << spec.duration << bitrate << uint32_t(1)
           << spec.track_name << spec.timescale << spec.updated_at << spec.expires_at;
    insert.execute();
  }

  void store_fragments(stream_spec_t const& spec)
  {
    if(spec.fragment == 0)
      return;
    uint32_t const id = trov::query_stream_id(*db_, spec.name, 1);
    trov::db_statement_t insert(
      *db_, "insert into fragments(stream_id, time, duration, offset, moof_size, "
            "mdat_size, user_index, created_at, src) values(?,?,?,0,0,0,0,0,'')");
    for(uint64_t time = 0; time < spec.duration; time += spec.fragment)
    {
      insert << id << time << std::min(spec.fragment, spec.duration - time);
      insert.execute();
    }
  }

  trov_test::temp_dir_t dir_;
  trov::ism_t ism_{url_of("live.isml")};
  std::unique_ptr<trov::db_t> db_;
  std::unique_ptr<request_t> request_;
};

// The first start and the last end of the timelines, in their ticks; (0, 0)
// when there is no fragment.
std::pair<uint64_t, uint64_t> span_of(trov::fragment_timelines_t const& timelines)
{
  std::pair<uint64_t, uint64_t> span(0, 0);
  bool first = true;
  for(trov::fragment_timeline_t const& timeline : timelines.timelines_)
  {
    if(timeline.empty())
      continue;
    if(first)
      span.first = timeline.get_start_time();
    span.second = timeline.get_end_time();
    first = false;
  }
  return span;
}

trov::smil_switch_t const& track_named(trov::create_client_manifest& builder,
                                       std::string const& name)
{
  for(trov::smil_switch_t const& track : builder.get_tracks())
  {
    if(trov::get_track_name(track) == name)
      return track;
  }
  throw std::runtime_error("no track " + name);
}

std::vector<std::string> track_names(trov::create_client_manifest& builder)
{
  std::vector<std::string> names;
  for(trov::smil_switch_t const& track : builder.get_tracks())
    names.push_back(trov::get_track_name(track));
  std::sort(names.begin(), names.end());
  return names;
}

struct client_manifest_db_test : ::testing::Test
{
  static void SetUpTestSuite() { trov::register_client_manifest_db(); }

  void SetUp() override { QUILLON_NEED_INGEST_MEDIA(); }

  // One video stream of 100 s in milliseconds, 1 s fragments.
  stream_spec_t video(int32_t state, uint64_t duration = 100000) const
  {
    stream_spec_t spec;
    spec.name = "video.ismv";
    spec.track_name = "video";
    spec.moov = video_moov(1000);
    spec.duration = duration;
    spec.state = state;
    spec.updated_at = 7000;
    spec.expires_at = 9000000;
    spec.fragment = 1000;
    return spec;
  }

  pubpoint_rows_t rows_;
};

// ---------------------------------------------------------------------------
// The window, the flags and the expiry

struct window_case_t
{
  char const* name;
  int32_t state;
  delivery_request_t delivery;
  uint32_t dvr_window_length;
  bool archiving;
  uint32_t archive_length;
  uint32_t time_shift;
  uint32_t lookahead_fragments;
  uint64_t duration;
  uint64_t begin_us;
  uint64_t end_us;
  // Expected.
  bool live;
  bool ended;
  /// The listed fragments, in milliseconds.
  uint64_t first;
  uint64_t last;
  bool expires;
};

constexpr delivery_request_t iss = trov::playout_format_iss;
constexpr delivery_request_t hls = trov::playout_format_hls;
constexpr delivery_request_t archive = trov::delivery_pubpoint_archive;

window_case_t const window_cases[] = {
  // name, state, delivery, dvr, archiving, archive_length, time_shift, lookahead,
  // duration, begin, end -> live, ended, first, last, expires
  {"running, DVR 30 s", 0, iss, 30, false, 0, 0, 2, 100000, open_time, open_time,
   true, false, 70000, 100000, true},
  {"running, no DVR window", 0, iss, 0, false, 0, 0, 2, 100000, open_time, open_time,
   true, false, 0, 100000, true},
  {"stopped, DVR 60 s", 1, iss, 60, false, 0, 0, 2, 100000, open_time, open_time,
   true, true, 40000, 100000, false},
  {"stopped, DVR 60 s, archiving", 1, iss, 60, true, 0, 0, 2, 100000, open_time,
   open_time, false, true, 0, 100000, false},
  {"stopped, DVR 60 s, archive_length", 1, iss, 60, false, 120, 0, 2, 100000,
   open_time, open_time, false, true, 0, 100000, false},
  {"requested 10 s to 20 s", 0, iss, 30, false, 0, 0, 2, 100000, 10 * seconds_us,
   20 * seconds_us, false, false, 10000, 20000, false},
  {"requested begin of a stopped presentation", 1, iss, 30, false, 0, 0, 2, 100000,
   10 * seconds_us, open_time, false, true, 10000, 100000, false},
  {"requested begin past the stored end", 0, iss, 30, false, 0, 0, 2, 100000,
   200 * seconds_us, open_time, true, false, 0, 0, true},
  {"requested end past the stored end", 0, iss, 30, false, 0, 0, 2, 100000,
   open_time, 200 * seconds_us, true, false, 70000, 100000, true},
  {"time shift 10 s", 0, iss, 30, false, 0, 10, 2, 100000, open_time, open_time,
   true, false, 60000, 90000, true},
  {"time shift past the end", 0, iss, 30, false, 0, 200, 2, 100000, open_time,
   open_time, true, false, 0, 0, true},
  // Three 4 s fragments (12 s) win over 10 s: the window begins at 86 s and
  // the fragment of 84 s to 88 s is listed; the last slot (96 s to 98 s) is
  // incomplete.
  {"HLS, lookahead 0, DVR 10 s", 0, hls, 10, false, 0, 0, 0, 98000, open_time,
   open_time, true, false, 84000, 96000, true},
  {"HLS, lookahead 0, DVR 15 s", 0, hls, 15, false, 0, 0, 0, 98000, open_time,
   open_time, true, false, 80000, 96000, true},
  // An ended HLS playlist lists what the last live one did: it may only
  // lose segments at its front.
  {"HLS, stopped, DVR 60 s, archiving", 1, hls, 60, true, 0, 0, 2, 100000, open_time,
   open_time, true, true, 40000, 100000, false},
  {"HLS, stopped, DVR 60 s, archive_length", 1, hls, 60, false, 120, 0, 2, 100000,
   open_time, open_time, true, true, 40000, 100000, false},
  {"archive listing", 0, archive, 30, false, 0, 0, 2, 100000, open_time, open_time,
   true, false, 0, 100000, false},
};

void PrintTo(window_case_t const& c, std::ostream* os) { *os << c.name; }

class window_test : public client_manifest_db_test,
                    public ::testing::WithParamInterface<window_case_t>
{
};

TEST_P(window_test, flags_expiry_and_listed_fragments)
{
  window_case_t const& c = GetParam();
  trov::ism_t& ism = rows_.ism();
  ism.dvr_window_length = c.dvr_window_length;
  ism.archiving = c.archiving;
  ism.archive_length = c.archive_length;
  ism.time_shift = c.time_shift;
  ism.lookahead_fragments = c.lookahead_fragments;
  rows_.add(video(c.state, c.duration));

  auto builder = rows_.build(c.delivery, c.begin_us, c.end_us);
  EXPECT_EQ(builder->is_live_, c.live);
  EXPECT_EQ(builder->is_ended_, c.ended);
  EXPECT_EQ(builder->last_modified_, 7000u);
  EXPECT_EQ(builder->expires_, c.expires ? 9000000u : 0u);
  ASSERT_EQ(builder->get_tracks().size(), 1u);
  auto const span = span_of(builder->get_fragment_timelines(builder->get_tracks()[0]));
  EXPECT_EQ(span.first, c.first);
  EXPECT_EQ(span.second, c.last);
  if(c.delivery == archive)
  {
    EXPECT_TRUE(builder->get_event_messages().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(cases, window_test, ::testing::ValuesIn(window_cases),
                         [](auto const& info) { return case_name(info.param.name); });

TEST_F(client_manifest_db_test, no_streams_give_no_tracks)
{
  rows_.list("video.ismv", "video", trov::trak_t(0, vide));
  auto builder = rows_.build(iss);
  EXPECT_TRUE(builder->get_tracks().empty());
  EXPECT_TRUE(builder->is_live_);
  EXPECT_FALSE(builder->is_ended_);
  EXPECT_EQ(builder->last_modified_, 0u);
  EXPECT_EQ(builder->expires_, 0u);
  EXPECT_TRUE(builder->get_event_messages().empty());
}

// The stored end is compared across timescales: 95 s in microseconds is
// later than 90 s in milliseconds although its tick count is not the larger
// one only by accident of the units.
TEST_F(client_manifest_db_test, stored_end_across_timescales)
{
  stream_spec_t running = video(0, 90000);
  running.name = "a.ismv";
  running.track_name = "video_a";
  running.expires_at = 5000000;
  stream_spec_t stopped = video(1, 95000000);
  stopped.name = "b.ismv";
  stopped.track_name = "video_b";
  stopped.moov = video_moov(1000000);
  stopped.timescale = 1000000;
  stopped.fragment = 1000000;
  stopped.updated_at = 8000;
  rows_.add(running);
  rows_.add(stopped);

  auto builder = rows_.build(iss);
  EXPECT_TRUE(builder->is_live_);
  EXPECT_FALSE(builder->is_ended_);
  EXPECT_EQ(builder->last_modified_, 8000u);
  EXPECT_EQ(builder->expires_, 5000000u);
  // Window [65 s, 95 s) in each track's timescale.
  auto const a = span_of(builder->get_fragment_timelines(track_named(*builder, "video_a")));
  EXPECT_EQ(a.first, 65000u);
  EXPECT_EQ(a.second, 90000u);
  auto const b = span_of(builder->get_fragment_timelines(track_named(*builder, "video_b")));
  EXPECT_EQ(b.first, 65000000u);
  EXPECT_EQ(b.second, 95000000u);
}

// Timed metadata neither extends the presentation nor keeps it open, and
// its update time is not the presentation's.
TEST_F(client_manifest_db_test, meta_stream_neither_extends_nor_holds_open)
{
  rows_.add(video(1));
  stream_spec_t events;
  events.name = "events.ismv";
  events.track_name = "events";
  events.moov = written_moov(meta, 1000);
  events.duration = 200000;
  events.updated_at = 99000;
  events.expires_at = 1000;
  rows_.add(events);

  auto builder = rows_.build(trov::playout_format_mpd);
  EXPECT_TRUE(builder->is_live_);
  EXPECT_TRUE(builder->is_ended_);
  EXPECT_EQ(builder->last_modified_, 7000u);
  EXPECT_EQ(builder->expires_, 0u);
  EXPECT_EQ(track_names(*builder), (std::vector<std::string>{"events", "video"}));
  auto const span = span_of(builder->get_fragment_timelines(track_named(*builder, "video")));
  EXPECT_EQ(span.first, 70000u);
  EXPECT_EQ(span.second, 100000u);
}

// A stream whose track name the manifest does not list is left out, and so
// is a record without a stream; captions are listed without one.
TEST_F(client_manifest_db_test, names_decide_which_streams_are_tracks)
{
  rows_.add(video(0));
  stream_spec_t orphan = video(0);
  orphan.name = "orphan.ismv";
  orphan.track_name = "orphan";
  orphan.listed = false;
  rows_.add(orphan);
  rows_.list("ghost.ismv", "ghost", trov::trak_t(0, vide));
  // A record of a stored stream name under another track name.
  rows_.list("video.ismv", "renamed", trov::trak_t(0, vide));
  rows_.list_captions("captions");

  auto builder = rows_.build(iss);
  EXPECT_EQ(track_names(*builder), (std::vector<std::string>{"captions", "video"}));
}

// Two encoders of one track name whose fragments overlap: a window end
// inside both of the last two fragments drops both, not a failure.
TEST_F(client_manifest_db_test, overlapping_streams_end_inside_the_window)
{
  rows_.ism().time_shift = 3;
  stream_spec_t long_fragment = video(0, 4500);
  long_fragment.fragment = 4000;
  rows_.add(long_fragment);
  stream_spec_t late = video(0, 2000);
  late.name = "late.ismv";
  late.listed = false;
  rows_.add(late);
  trov::db_statement_t drop(rows_.db(), "delete from fragments where time=0 and duration=1000");
  drop.execute();

  auto builder = rows_.build(iss);
  ASSERT_EQ(builder->get_tracks().size(), 1u);
  auto const span = span_of(builder->get_fragment_timelines(builder->get_tracks()[0]));
  EXPECT_EQ(span.first, 0u);
  EXPECT_EQ(span.second, 0u);
}

// ---------------------------------------------------------------------------
// The DVR filter

struct dvr_filter_case_t
{
  char const* name;
  uint32_t handler;
  /// The old stream's end, in milliseconds.
  uint64_t duration;
  delivery_request_t delivery;
  bool listed;
};

dvr_filter_case_t const dvr_filter_cases[] = {
  {"video ended before the window", vide, 10000, iss, false},
  {"video ended 1 ms before the window", vide, 39999, iss, false},
  {"video ended as the window begins", vide, 40000, iss, true},
  {"text ended before the window", trov::make_fourcc("text"), 10000, iss, true},
  {"subtitles ended before the window", trov::make_fourcc("subt"), 10000, iss, true},
  {"metadata ended before the window", meta, 10000, trov::playout_format_mpd, true},
  {"archive listing keeps old video", vide, 10000, archive, true},
};

void PrintTo(dvr_filter_case_t const& c, std::ostream* os) { *os << c.name; }

class dvr_filter_test : public client_manifest_db_test,
                        public ::testing::WithParamInterface<dvr_filter_case_t>
{
};

TEST_P(dvr_filter_test, old_stream_is_listed_or_not)
{
  dvr_filter_case_t const& c = GetParam();
  rows_.ism().dvr_window_length = 60;
  rows_.add(video(0));
  stream_spec_t old;
  old.name = "old.ismv";
  old.track_name = "old";
  old.moov = written_moov(c.handler, 1000);
  old.duration = c.duration;
  old.state = 1;
  rows_.add(old);

  auto builder = rows_.build(c.delivery);
  std::vector<std::string> const names = track_names(*builder);
  EXPECT_EQ(std::count(names.begin(), names.end(), "old"), c.listed ? 1 : 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "video"), 1);
}

INSTANTIATE_TEST_SUITE_P(cases, dvr_filter_test, ::testing::ValuesIn(dvr_filter_cases),
                         [](auto const& info) { return case_name(info.param.name); });

// ---------------------------------------------------------------------------
// The window arithmetic itself

TEST(pubpoint_window, dvr_length_takes_the_longer)
{
  struct case_t
  {
    delivery_request_t delivery;
    uint32_t lookahead;
    uint32_t dvr;
    uint64_t time;
    uint32_t timescale;
  } const cases[] = {
    {hls, 0, 10, 12, 1},  // three 4 s fragments at least
    {hls, 0, 12, 12, 1},  // a tie: the fragments
    {hls, 0, 13, 13, 1},
    {hls, 4, 10, 20, 1},  // five fragments
    {iss, 2, 30, 30, 1},  // no grid for Smooth Streaming
    // The product of fragments and length does not wrap at 32 bits.
    {hls, 0xFFFFFFFFu, 10, 0x100000000ull * 4, 1},
  };
  for(auto const& c : cases)
  {
    trov::ism_t ism(trov::url_t("file:///p/live.isml"));
    ism.lookahead_fragments = c.lookahead;
    ism.dvr_window_length = c.dvr;
    trov::scaled_time_t const length = trov::get_dvr_length(ism, c.delivery);
    EXPECT_EQ(length.time_, c.time) << c.lookahead << " " << c.dvr;
    EXPECT_EQ(length.timescale_, c.timescale) << c.lookahead << " " << c.dvr;
  }
}

TEST(pubpoint_window, bounds_keep_their_timescales)
{
  struct case_t
  {
    char const* name;
    uint64_t stored_end; // in 90 kHz
    bool ended;
    uint64_t begin_us;
    uint64_t end_us;
    trov::scaled_time_t begin;
    trov::scaled_time_t end;
    bool live;
  } const cases[] = {
    {"requested 10 s to 20 s of 100 s", 9000000, false, 10 * seconds_us,
     20 * seconds_us, {10 * seconds_us, 1000000}, {20 * seconds_us, 1000000}, false},
    {"30 s back from the stored end", 9000000, false, open_time, open_time,
     {6300000, 90000}, {9000000, 90000}, true},
    {"ended: the end opens", 9000000, true, open_time, open_time, {6300000, 90000},
     {open_time, 1}, true},
    {"ended, requested end: the end stays", 9000000, true, open_time, 20 * seconds_us,
     {0, 1}, {20 * seconds_us, 1000000}, false},
    {"shorter than the DVR window", 900000, false, open_time, open_time, {0, 1},
     {900000, 90000}, true},
  };
  trov::ism_t ism(trov::url_t("file:///p/live.isml"));
  ism.dvr_window_length = 30;
  for(auto const& c : cases)
  {
    trov::pubpoint_window_t const window = trov::get_pubpoint_window(
      ism, iss, {c.stored_end, 90000}, c.ended, c.begin_us, c.end_us);
    EXPECT_EQ(window.begin_.time_, c.begin.time_) << c.name;
    EXPECT_EQ(window.begin_.timescale_, c.begin.timescale_) << c.name;
    EXPECT_EQ(window.end_.time_, c.end.time_) << c.name;
    EXPECT_EQ(window.end_.timescale_, c.end.timescale_) << c.name;
    EXPECT_EQ(window.is_live_, c.live) << c.name;
  }
}

TEST(pubpoint_window, rescaling_saturates_instead_of_wrapping)
{
  struct case_t
  {
    uint64_t value;
    uint32_t to;
    uint32_t from;
    bool widen;
    uint64_t result;
  } const cases[] = {
    {999, 1000, 1000000, false, 0},
    {999, 1000, 1000000, true, 1},           // one microsecond added first
    {20000000, 1000, 1000000, true, 20000},  // a whole millisecond stays
    {5, 1000000, 1000, true, 5000},          // to a finer scale: nothing added
    {open_time, 1000, 1000000, true, open_time},
    {open_time - 1, 10000000, 1000000, false, open_time},
    {uint64_t(1) << 62, 4000000000u, 1, false, open_time},
  };
  for(auto const& c : cases)
    EXPECT_EQ(trov::rescale_window_time(c.value, c.to, c.from, c.widen), c.result)
      << c.value << " " << c.to << "/" << c.from;
}

// ---------------------------------------------------------------------------
// Stored faults and the read-only connection

TEST_F(client_manifest_db_test, missing_database_is_404)
{
  trov::ism_t ism(rows_.url_of("elsewhere/live.isml"));
  request_t request(rows_.isml(), "");
  try
  {
    trov::create_client_manifest_db(request.context, ism, iss);
    FAIL() << "opened a missing database";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_404) << e.what();
  }
  struct stat st = {};
  EXPECT_NE(::stat(rows_.url_of("elsewhere/live.db3").path_.c_str(), &st), 0)
    << "a reader created the database";
}

// The child `type` of the first track's mdia becomes a free box.
void rename_in_first_mdia(bytes_t& moov, std::string const& type)
{
  auto const trak = child_payloads(moov, 8, moov.size(), "trak").at(0);
  auto const child = only_child(moov, only_child(moov, trak, "mdia"), type);
  std::copy_n("free", 4, moov.begin() + child.first - 4);
}

struct stored_fault_t
{
  char const* name;
  void (*damage)(stream_spec_t&);
  trov_result code;
  char const* text;
};

stored_fault_t const stored_faults[] = {
  {"stored box is not a moov",
   [](stream_spec_t& s) { std::copy_n("free", 4, s.moov.begin() + 4); }, TROV_415,
   "Stream video.ismv"},
  {"row of timescale 0", [](stream_spec_t& s) { s.timescale = 0; }, TROV_415,
   "Stream video.ismv"},
  {"mdia without hdlr", [](stream_spec_t& s) { rename_in_first_mdia(s.moov, "hdlr"); },
   TROV_415, "Stream video.ismv"},
  {"mdia without mdhd", [](stream_spec_t& s) { rename_in_first_mdia(s.moov, "mdhd"); },
   TROV_415, "Stream video.ismv"},
};

void PrintTo(stored_fault_t const& c, std::ostream* os) { *os << c.name; }

class stored_fault_test : public client_manifest_db_test,
                          public ::testing::WithParamInterface<stored_fault_t>
{
};

TEST_P(stored_fault_test, is_the_files_fault)
{
  stored_fault_t const& c = GetParam();
  stream_spec_t spec = video(0);
  rows_.add(spec);
  c.damage(spec);
  trov::db_statement_t update(
    rows_.db(), "update streams set timescale=? where name=?");
  update << spec.timescale << spec.name;
  update.execute();
  trov::db_statement_t store(rows_.db(), "update boxes set data=? where name=?");
  store << trov::db_bytes_t{spec.moov.data(), spec.moov.data() + spec.moov.size()}
        << spec.name;
  store.execute();
  try
  {
    rows_.build(iss);
    FAIL() << "no failure";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), c.code) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(cases, stored_fault_test, ::testing::ValuesIn(stored_faults),
                         [](auto const& info) { return case_name(info.param.name); });

// A reader neither waits for nor blocks a writer: it reads while ingest
// holds the write lock, and while it reads a writer commits.
TEST_F(client_manifest_db_test, reads_beside_a_writer)
{
  rows_.add(video(0));
  {
    trov::db_transaction_t writing(rows_.db(), trov::db_transaction_t::immediate);
    trov::db_statement_t grow(rows_.db(), "update streams set duration=?");
    grow << uint64_t(200000);
    grow.execute();
    auto builder = rows_.build(iss);
    ASSERT_EQ(builder->get_tracks().size(), 1u);
    // The reader sees the committed stored end of 100 s.
    auto const span = span_of(builder->get_fragment_timelines(builder->get_tracks()[0]));
    EXPECT_EQ(span.second, 100000u);
    writing.commit();
  }
  auto builder = rows_.build(iss);
  trov::db_transaction_t writing(rows_.db(), trov::db_transaction_t::immediate);
  trov::db_statement_t stop(rows_.db(), "update streams set state=1");
  stop.execute();
  writing.commit();
  EXPECT_FALSE(builder->is_ended_);
}

// With the last writer gone SQLite removes the -wal and -shm files; a
// read-only reader must still open the database.
TEST_F(client_manifest_db_test, reads_without_wal_files)
{
  rows_.add(video(1));
  // Close the writer: the fixture's connection is the only one.
  rows_.close_writer();
  struct stat st = {};
  EXPECT_NE(::stat((rows_.url_of("live.db3").path_ + "-wal").c_str(), &st), 0);
  EXPECT_NE(::stat((rows_.url_of("live.db3").path_ + "-shm").c_str(), &st), 0);
  auto builder = rows_.build(iss);
  EXPECT_EQ(builder->get_tracks().size(), 1u);
  EXPECT_TRUE(builder->is_ended_);
}

// ---------------------------------------------------------------------------
// Timelines of a publishing point filled by ingest

// The fragments of a timeline list as (start, duration), in its ticks.
std::vector<std::pair<uint64_t, uint64_t>>
fragments_of(trov::fragment_timelines_t const& timelines)
{
  std::vector<std::pair<uint64_t, uint64_t>> fragments;
  for(trov::fragment_timeline_t const& timeline : timelines.timelines_)
  {
    for(trov::fragment_run_t const& run : timeline.times_)
    {
      for(uint64_t i = 0; i <= run.repeat_; ++i)
        fragments.emplace_back(run.t_ + i * run.d_, run.d_);
    }
  }
  return fragments;
}

// The ffmpeg-made fragmented MP4 (a key frame, so a fragment, every 0.48 s
// for 2 s) as an encoder that keeps going sends it: without the closing
// mfra.
std::string body_without_end()
{
  bytes_t const file = ingest_media_t::get().bytes("fmp4");
  std::size_t end = 0;
  for(trov_test::top_box_t const& box : trov_test::top_boxes(file))
  {
    if(box.type_ != "mfra")
      end = box.offset_ + box.size_;
  }
  return std::string(file.begin(), file.begin() + end);
}

struct ingested_test : ::testing::Test
{
  void SetUp() override
  {
    QUILLON_NEED_INGEST_MEDIA();
    trov::register_client_manifest_db();
    dir_.ingest("Streams(cam)", body_without_end());
    ism_ = dir_.manifest();
    ism_->dvr_window_length = 0;
  }

  // The video track's fragments as an output of `delivery` lists them for a
  // request of [begin, end) microseconds.
  std::vector<std::pair<uint64_t, uint64_t>>
  video_fragments(delivery_request_t delivery, uint64_t begin = open_time, uint64_t end = open_time)
  {
    request_t request(dir_.isml(), "");
    request.context.options_->begin = begin;
    request.context.options_->end = end;
    auto builder = trov::create_client_manifest_for(request.context, *ism_, delivery);
    EXPECT_TRUE(builder->is_live_);
    for(trov::smil_switch_t const& track : builder->get_tracks())
    {
      if(trov::is_video(track.trak_))
      {
        timescale_ = track.trak_.mdia_.mdhd_.timescale_;
        return fragments_of(builder->get_fragment_timelines(track));
      }
    }
    ADD_FAILURE() << "no video track";
    return {};
  }

  // Ticks of the video timescale as microseconds, rounded up.
  uint64_t to_us(uint64_t ticks) const
  {
    return (ticks * seconds_us + timescale_ - 1) / timescale_;
  }

  trov_test::pubpoint_dir_t dir_;
  std::unique_ptr<trov::ism_t> ism_;
  uint32_t timescale_ = 1;
};

TEST_F(ingested_test, whole_stream_is_listed_while_live)
{
  auto const all = video_fragments(iss);
  // Key frames every 12 of 50 frames: four whole fragments and two frames.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.front().first, 0u);
  for(std::size_t i = 1; i < all.size(); ++i)
    EXPECT_EQ(all[i].first, all[i - 1].first + all[i - 1].second) << i;
  EXPECT_EQ(all[1].first * 25, uint64_t(timescale_) * 12);
}

// clamp_begin: a fragment that ends after the requested begin is listed
// from its start; one that ends at it is not.
TEST_F(ingested_test, begin_inside_and_at_the_end_of_a_fragment)
{
  auto const all = video_fragments(iss);
  ASSERT_EQ(all.size(), 5u);
  uint64_t const second_end = all[1].first + all[1].second;
  auto const inside = video_fragments(iss, to_us(all[1].first) + 1000);
  ASSERT_FALSE(inside.empty());
  EXPECT_EQ(inside.front().first, all[1].first);
  auto const at_end = video_fragments(iss, to_us(second_end));
  ASSERT_FALSE(at_end.empty());
  EXPECT_EQ(at_end.front().first, all[2].first);
}

// remove_incomplete_end: on a grid of 0.48 s the last two frames do not
// complete their slot and are not listed.
TEST_F(ingested_test, incomplete_last_slot_is_not_listed)
{
  ism_->iss_minimum_fragment_length = trov::frac32_t(12, 25);
  auto const all = video_fragments(iss);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back().first + all.back().second, uint64_t(timescale_) * 48 / 25);
}

// clamp_end: a time shift of 1 s ends the window inside the third
// fragment, which is not listed while the presentation grows.
TEST_F(ingested_test, fragment_past_the_shifted_end_is_not_listed)
{
  auto const all = video_fragments(iss);
  ASSERT_EQ(all.size(), 5u);
  ism_->time_shift = 1;
  auto const shifted = video_fragments(iss);
  ASSERT_EQ(shifted.size(), 2u);
  EXPECT_EQ(shifted.back().first, all[1].first);
}

// A timed-metadata stream as an encoder pushes one: a 'urim' track whose
// one sample, at 5 s, holds an event message (id 7).
std::string metadata_body(uint32_t timescale = 1000)
{
  using namespace trov_test;
  trov::moov_t moov(0);
  trov::trak_t trak(0, meta);
  trak.tkhd_.track_id_ = 1;
  trak.mdia_.mdhd_.timescale_ = timescale;
  auto entry = std::make_shared<trov::uri_meta_sample_entry_t>(trov::make_fourcc("urim"));
  entry->uri_ = "urn:example:events";
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  moov.traks_.push_back(trak);
  moov.mvhd_.next_track_id_ = 2;
  moov.mvex_.trexs_.emplace_back(1);
  trov::ftyp_t ftyp;
  ftyp.set_major_brand(trov::make_fourcc("iso6"), 1);
  bytes_t moov_bytes(trov::moov_size(ftyp, moov));
  trov::memory_writer writer(moov_bytes.data(), moov_bytes.size());
  trov::moov_write(ftyp, moov, writer);

  auto text = [](std::string const& t) { return ingest_bytes_t(t.begin(), t.end() + 1); };
  ingest_bytes_t const emsg = make_box(
    "emsg", full_box_payload(1, 0, join({be32(1000), be64(5000), be32(1000), be32(7),
                                         text("urn:example:events"), text("1")})));
  // tfhd: default-base-is-moof; trun: data offset, duration and size.
  auto moof_of = [&](uint32_t data_offset) {
    return make_box(
      "moof",
      join({make_box("mfhd", full_box_payload(0, 0, be32(1))),
            make_box("traf",
                     join({make_box("tfhd", full_box_payload(0, 0x020000, be32(1))),
                           make_box("tfdt", full_box_payload(1, 0, be64(5 * uint64_t(timescale)))),
                           make_box("trun", full_box_payload(0, 0x000301,
                                                             join({be32(1), be32(data_offset),
                                                                   be32(timescale),
                                                                   be32(emsg.size())})))}))}));
  };
  ingest_bytes_t const moof = moof_of(uint32_t(moof_of(0).size() + 8));
  ingest_bytes_t const body =
    join({make_box("ftyp", join({be32(trov::make_fourcc("iso6")), be32(1)})), moov_bytes,
          moof, make_box("mdat", emsg)});
  return std::string(body.begin(), body.end());
}

// The events of a metadata stream reach the event list; the stream, still
// running and reaching past the video, neither extends the presentation nor
// keeps it from ending.
TEST_F(ingested_test, metadata_stream_gives_events_not_time)
{
  dir_.ingest("Streams(cam)", trov_test::end_of_stream());
  dir_.ingest("Streams(events)", metadata_body());
  ism_ = dir_.manifest();
  ism_->dvr_window_length = 0;
  request_t request(dir_.isml(), "");
  auto builder = trov::create_client_manifest_for(request.context, *ism_, trov::playout_format_mpd);
  EXPECT_TRUE(builder->is_ended_);
  std::vector<trov::emsg_t> const events = builder->get_event_messages();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id_, 7u);
  EXPECT_EQ(events[0].scheme_id_uri, "urn:example:events");
  for(trov::smil_switch_t const& track : builder->get_tracks())
  {
    if(!trov::is_video(track.trak_))
      continue;
    auto const all = fragments_of(builder->get_fragment_timelines(track));
    ASSERT_FALSE(all.empty());
    uint32_t const timescale = track.trak_.mdia_.mdhd_.timescale_;
    EXPECT_EQ(all.back().first + all.back().second, uint64_t(timescale) * 2);
  }
}

// A requested begin far beyond the presentation, in a metadata track of a
// finer timescale than microseconds: no events, not an overflow.
TEST_F(ingested_test, begin_far_beyond_the_end_with_fine_metadata)
{
  dir_.ingest("Streams(events)", metadata_body(10000000));
  ism_ = dir_.manifest();
  for(bool const ended : {false, true})
  {
    if(ended)
      dir_.ingest("Streams(cam)", trov_test::end_of_stream());
    request_t request(dir_.isml(), "");
    request.context.options_->begin = uint64_t(1) << 62;
    auto builder =
      trov::create_client_manifest_for(request.context, *ism_, trov::playout_format_mpd);
    EXPECT_EQ(builder->is_ended_, ended);
    EXPECT_TRUE(builder->get_event_messages().empty());
  }
}

} // namespace
