// What a live point's rows say its segments carry and where its pushes
// began, from stored rows of any shape: fragments of two renditions and
// two kinds of track, in one media file or two, moofs shared between
// tracks, holes, overlaps, zero and huge durations, pushes marked by
// ingest, over a grid of segments with or without a hole. Only
// trov::exception may leave, and:
// - a measure has one count per track and segment, and all its counts
//   together are at most the bytes of the distinct moofs stored;
// - a track's stretches are in time order, the first at or before the
//   first fragment read, and a first stretch known to be the point's
//   begins at the track's first stored fragment.
//
// Input: a header (4 bytes: the segments' timescale (bits 0-1), a hole in
// the middle of the grid (bit 2), which tracks a playlist asks for (bits
// 4-7); the grid's start in tenths of a second; a segment's duration in
// tenths (0 as 20); the number of segments, 1 to 32) and then one 4-byte
// row per fragment: its stream (bits 0-1), whether its moof is the one
// stored before it in its media file (bit 2), whether ingest marked it as
// a push's first (bit 3), whether it lies back inside what the stream
// holds (bit 4), whether its stream declares a rate (bit 5); its step after
// the stream's end (or back, bit 4) in tenths (byte 1), its duration in
// tenths (byte 2, 255 as a huge one) and its size in hundreds of bytes
// (byte 3).
#include "fuzz_folder.h"
#include "fuzz_util.h"

#include "core/mp4_uri.h"
#include "io/db.h"
#include "io/db_statement.h"
#include "live/ingest/pubpoint_database.h"
#include "live/pubpoint_arrival.h"
#include "live/read/pubpoint_stored_rate.h"
#include "mp4/fragment_timeline.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace trov;
using trov::fuzz::guarded;

namespace {

constexpr std::size_t max_rows = 128;
constexpr uint32_t segment_timescales[4] = {1000, 90000, 48000, 10000000};

// The point's streams: two renditions of the video and one audio in the
// encoder's media file, a second audio in a media file of its own.
struct stream_t
{
  char const* name;
  char const* track_name;
  uint32_t bitrate;
  uint32_t timescale;
};
constexpr stream_t streams[4] = {
  {"cam.ismv", "video", 1000000, 90000},
  {"cam.ismv", "video", 500000, 90000},
  {"cam.ismv", "audio", 64000, 48000},
  {"dub.ismv", "audio", 96000, 44100},
};

void check(bool condition)
{
  if(!condition)
    std::abort();
}

db_t& scratch_db()
{
  static std::unique_ptr<db_t> const db = [] {
    std::unique_ptr<db_t> opened =
      open_pubpoint_database(url_t(fuzz::scratch_root() + "/rate.db3"));
    create_pubpoint_schema(*opened, [] {});
    return opened;
  }();
  return *db;
}

struct stored_t
{
  int64_t ids[4] = {0, 0, 0, 0};
  uint64_t ends[4] = {0, 0, 0, 0};
  bool declares[4] = {false, false, false, false};
  // Where each media file's next moof begins, and the last one stored.
  struct file_t
  {
    uint64_t next = 0;
    uint64_t last = 0;
    uint32_t last_bytes = 0;
  };
  std::map<std::string, file_t> files;
  // The distinct moofs and their bytes.
  std::map<std::pair<std::string, uint64_t>, uint64_t> moofs;
};

void add_streams(db_t& db, stored_t& stored, uint8_t const* rows, std::size_t count)
{
  for(std::size_t i = 0; i != count; ++i)
    if((rows[4 * i] & 32) != 0)
      stored.declares[rows[4 * i] & 3] = true;
  for(std::size_t s = 0; s != 4; ++s)
  {
    db_statement_t insert(
      db, "insert into streams (name, state, duration, system_bitrate, track_id, track_name, "
          "timescale, updated_at, expires_at) values(?,0,0,?,?,?,?,0,0)");
    insert << std::string(streams[s].name)
           << (stored.declares[s] ? streams[s].bitrate : uint32_t(0))
           << static_cast<uint32_t>(s + 1) << std::string(streams[s].track_name)
           << streams[s].timescale;
    insert.execute();
    db_statement_t last(db, "select last_insert_rowid()");
    last.step();
    last >> stored.ids[s];
  }
}

void add_fragment(db_t& db, stored_t& stored, uint8_t const* row)
{
  std::size_t const s = row[0] & 3;
  stream_t const& stream = streams[s];
  uint64_t const step = uint64_t(row[1]) * stream.timescale / 10;
  uint64_t const duration = row[2] == 255 ? uint64_t(INT64_MAX / 2)
                                          : uint64_t(row[2]) * stream.timescale / 10;
  bool const back = (row[0] & 16) != 0;
  uint64_t const time = back ? stored.ends[s] - std::min(step, stored.ends[s]) : stored.ends[s] + step;
  auto& file = stored.files[stream.name];
  bool const shared = (row[0] & 4) != 0 && file.next != 0;
  // A shared moof has one size, whichever row reads it.
  uint32_t const bytes = shared ? file.last_bytes : uint32_t(row[3]) * 100 + 16;
  uint64_t const offset = shared ? file.last : file.next;
  db_statement_t insert(
    db, "insert or ignore into fragments (stream_id, time, duration, offset, moof_size, "
        "mdat_size, user_index, created_at) values(?,?,?,?,?,?,?,?)");
  insert << stored.ids[s] << static_cast<int64_t>(std::min<uint64_t>(time, INT64_MAX))
         << static_cast<int64_t>(std::min<uint64_t>(duration, INT64_MAX))
         << static_cast<int64_t>(offset) << uint32_t(8) << bytes - 8;
  if((row[0] & 8) != 0)
    insert << int32_t(1);
  else
    insert << db_null;
  // Arrived when it was live, from 2026-12-01 on.
  insert << int64_t(1796083200000000) +
              static_cast<int64_t>(std::min<uint64_t>(time / stream.timescale, 1u << 30)) * 1000000;
  insert.execute();
  if(!shared)
  {
    file.last = file.next;
    file.last_bytes = bytes;
    file.next += bytes;
  }
  stored.moofs.emplace(std::make_pair(std::string(stream.name), offset), bytes);
  if(!back)
    stored.ends[s] = std::max(stored.ends[s], time + std::min<uint64_t>(duration, INT64_MAX / 2));
}

fragment_timelines_t grid_of(uint8_t const* header)
{
  fragment_timelines_t grid;
  uint32_t const timescale = segment_timescales[header[0] & 3];
  uint64_t const duration = uint64_t(header[2] == 0 ? 20 : header[2]) * timescale / 10;
  uint64_t t = uint64_t(header[1]) * timescale / 10;
  std::size_t const count = header[3] % 32 + 1;
  bool const hole = (header[0] & 4) != 0;
  grid.timelines_.resize(hole ? 2 : 1);
  for(std::size_t i = 0; i != count; ++i)
  {
    fragment_timeline_t& timeline = grid.timelines_[hole && 2 * i >= count ? 1 : 0];
    timeline.timescale_ = timescale;
    if(hole && 2 * i == count)
      t += 3 * duration;
    timeline.add(t, duration);
    t += duration;
  }
  return grid;
}

void check_measure(db_t& db, uint8_t const* header, stored_t const& stored)
{
  std::vector<stored_track_t> tracks;
  for(std::size_t s = 0; s != 4; ++s)
    if((header[0] >> (4 + s) & 1) != 0)
      tracks.push_back(stored_track_t{streams[s].track_name, streams[s].bitrate,
                                      streams[s].timescale,
                                      stored.declares[s] ? streams[s].bitrate : 0});
  fragment_timelines_t const grid = grid_of(header);
  std::size_t segments = 0;
  for(fragment_timeline_t const& timeline : grid.timelines_)
    segments += timeline.size();
  auto const measured = measure_stored_segment_bytes(db, tracks, grid);
  if(!measured)
    return;
  check(measured->size() == tracks.size());
  uint64_t stored_bytes = 0;
  for(auto const& moof : stored.moofs)
    stored_bytes += moof.second;
  unsigned __int128 total = 0;
  for(stored_track_bytes_t const& track : *measured)
  {
    check(track.size() == segments);
    for(uint64_t bytes : track)
      total += bytes;
  }
  check(total <= stored_bytes);
}

void check_stretches(db_t& db, std::size_t s)
{
  stream_t const& stream = streams[s];
  optional<fragment_arrival_t> const first = select_first_fragment(db, stream.track_name);
  std::vector<fragment_arrival_t> const arrivals = select_fragment_arrivals(
    db, stream.track_name, stream.timescale, stream.timescale * uint64_t(30), UINT64_MAX);
  track_stretches_t const track =
    find_track_stretches(db, stream.track_name, stream.timescale, arrivals, first, 0);
  if(arrivals.empty())
    return;
  check(first.has_value());
  check(!track.stretches_.empty());
  check(track.stretches_.front().start_ <= arrivals.front().time_);
  for(std::size_t i = 1; i < track.stretches_.size(); ++i)
    check(track.stretches_[i - 1].start_ < track.stretches_[i].start_);
  if(track.first_of_point_)
    check(track.stretches_.front().start_ == first->time_);
  get_point_anchor(first, stream.timescale);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size < 4)
    return 0;
  uint8_t const* const header = data;
  std::size_t const rows = std::min((size - 4) / 4, max_rows);
  db_t& db = scratch_db();
  // An input whose rows failed leaves its transaction open.
  static bool in_transaction = false;
  if(in_transaction)
    db_statement_t(db, "rollback").execute();
  in_transaction = false;
  db_statement_t(db, "delete from fragments").execute();
  db_statement_t(db, "delete from streams").execute();
  stored_t stored;
  guarded([&] {
    db_statement_t(db, "begin").execute();
    in_transaction = true;
    add_streams(db, stored, data + 4, rows);
    for(std::size_t i = 0; i != rows; ++i)
      add_fragment(db, stored, data + 4 + 4 * i);
    db_statement_t(db, "commit").execute();
    in_transaction = false;
    check_measure(db, header, stored);
    check_stretches(db, 0);
    check_stretches(db, 2);
  });
  return 0;
}
