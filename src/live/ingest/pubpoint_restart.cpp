// Where a request's fragments go in a stream that already holds media: the
// encoder's own times, its retransmission (not stored twice), or — for an
// encoder that started again from zero — times moved on past what is
// stored, by one shift that the stream keeps for every later request of
// that encoder session. No two stored fragments of a track overlap.
#include "live/ingest/pubpoint_stream_impl.h"

#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "io/mp4_handler_io.h"
#include "live/ingest/ingest_moof_shift.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

namespace trov {

namespace {

constexpr uint64_t max_restart_time = std::numeric_limits<int64_t>::max();

/// A request whose first fragment lies this close to time 0, on a stream
/// that holds media beyond two of its fragments, is an encoder that
/// started again (a playout restarted pushes the very fragments it pushed
/// before): with restart_on_encoder_reconnect it is stored after the
/// stream, whatever its bytes.
constexpr uint64_t restart_near_zero_seconds = 10;

/// Encoders round: a fragment may reach a millisecond into the one before.
uint64_t overlap_tolerance(stream_row_t const& row)
{
  return row.timescale_ / 1000;
}

// The shift of a stream's encoder session is kept beside its boxes, as a
// note ("<track>=<ticks> ..."): no stream id begins with '#', and no box
// has type 0.
std::string kept_shift_name(std::string const& stream_name)
{
  return "#restart-shift:" + stream_name;
}

constexpr int32_t kept_shift_type = 0;

std::string times_text(uint64_t time, uint64_t duration)
{
  return "time=" + std::to_string(time) + " duration=" + std::to_string(duration);
}

} // namespace

void pubpoint_stream_t::prepare_restart_statements()
{
  select_covering_ = std::make_unique<db_statement_t>(
    *db_, "select time, duration, offset, moof_size, mdat_size from fragments "
          "where stream_id=? and time<=? order by time desc limit 1");
  select_following_ = std::make_unique<db_statement_t>(
    *db_, "select time from fragments where stream_id=? and time>? order by time asc "
          "limit 1");
}

stream_row_t const& pubpoint_stream_t::current_row(stream_row_t const& row) const
{
  for(auto it = uncommitted_rows_.rbegin(); it != uncommitted_rows_.rend(); ++it)
    if(it->first == &row)
      return it->second;
  return row;
}

bool pubpoint_stream_t::stored_mdat_equals(stream_row_t const& row, uint64_t time,
                                           uint64_t offset, uint64_t size,
                                           uint8_t const* mdat_first,
                                           uint8_t const* mdat_last)
{
  if(size != static_cast<uint64_t>(mdat_last - mdat_first))
    return false;
  try
  {
    url_t const url = media_url(segment_of_time(row, time));
    std::unique_ptr<trov_handler_io_t> handler(context_.open_handler_callback_(
      &context_, url.to_string().c_str(), io_mode_read));
    TROV_ASSERT(handler != nullptr);
    io_buf_ptr const stored = handler->get_io_buf(offset, size);
    return size == 0 || std::memcmp(stored->data(), mdat_first, size) == 0;
  }
  catch(exception const&)
  {
    return false; // bytes that cannot be read back are no proof of a repeat
  }
}

pubpoint_stream_t::stored_overlap_t
pubpoint_stream_t::stored_overlap(stream_row_t const& row, uint64_t time, uint64_t duration,
                                  uint8_t const* mdat_first, uint8_t const* mdat_last)
{
  uint64_t const tolerance = overlap_tolerance(row);
  *select_covering_ << row.id_ << time;
  bool const before = select_covering_->step();
  uint64_t stored_time = 0;
  uint64_t stored_duration = 0;
  uint64_t stored_offset = 0;
  int32_t stored_moof_size = 0;
  int32_t stored_mdat_size = 0;
  if(before)
    *select_covering_ >> stored_time >> stored_duration >> stored_offset >> stored_moof_size >>
      stored_mdat_size;
  select_covering_->reset();
  if(before && stored_time == time)
  {
    bool const same =
      stored_duration == duration &&
      stored_mdat_equals(row, stored_time, stored_offset + uint32_t(stored_moof_size),
                         uint32_t(stored_mdat_size), mdat_first, mdat_last);
    return same ? stored_overlap_t::same : stored_overlap_t::conflict;
  }
  if(before && stored_duration > tolerance && stored_time + stored_duration - tolerance > time)
    return stored_overlap_t::conflict;
  *select_following_ << row.id_ << time;
  bool const after = select_following_->step();
  uint64_t next_time = 0;
  if(after)
    *select_following_ >> next_time;
  select_following_->reset();
  if(after && duration > tolerance && time + duration - tolerance > next_time)
    return stored_overlap_t::conflict;
  return stored_overlap_t::none;
}

std::map<uint32_t, uint64_t> pubpoint_stream_t::query_kept_shift()
{
  std::map<uint32_t, uint64_t> ticks;
  db_statement_t select(*db_, "select data from boxes where name=? and type=?");
  select << kept_shift_name(stream_name_) << kept_shift_type;
  if(!select.step())
    return ticks;
  std::string text;
  select >> text;
  std::istringstream in(text);
  uint32_t track_id = 0;
  uint64_t shift = 0;
  char equals = 0;
  while(in >> track_id >> equals >> shift && equals == '=')
    ticks[track_id] = shift;
  return ticks;
}

void pubpoint_stream_t::keep_shift()
{
  std::string text;
  for(auto const& track : shift_ticks_)
    text += std::to_string(track.first) + "=" + std::to_string(track.second) + " ";
  db_statement_t replace(*db_, "insert or replace into boxes (name, type, data) values(?,?,?)");
  replace << kept_shift_name(stream_name_) << kept_shift_type << text;
  replace.execute();
}

void pubpoint_stream_t::forget_kept_shift()
{
  shift_ticks_.clear();
  db_statement_t forget(*db_, "delete from boxes where name=? and type=?");
  forget << kept_shift_name(stream_name_) << kept_shift_type;
  forget.execute();
}

std::vector<stream_row_t const*> pubpoint_stream_t::stream_tracks()
{
  std::vector<uint32_t> track_ids;
  {
    db_statement_t select(*db_, "select track_id from streams where name=?");
    select << stream_name_;
    while(select.step())
    {
      int32_t track_id = 0;
      select >> track_id;
      track_ids.push_back(static_cast<uint32_t>(track_id));
    }
  }
  std::vector<stream_row_t const*> rows;
  for(uint32_t track_id : track_ids)
    if(stream_row_t const* const row = find_stream(track_id))
      rows.push_back(&current_row(*row));
  return rows;
}

void pubpoint_stream_t::shift_all_tracks(unsigned __int128 numerator, uint64_t denominator)
{
  // (numerator / denominator) seconds more for every track, rounded up:
  // never back into what is stored. A track that the shift has placed
  // already keeps it: moved on, it would get a hole.
  for(stream_row_t const* row : stream_tracks())
  {
    if(placed_tracks_.count(row->track_id_) != 0)
      continue;
    unsigned __int128 const scaled =
      (numerator * row->timescale_ + denominator - 1) / denominator +
      shift_ticks_[row->track_id_];
    if(scaled > max_restart_time)
      throw exception(TROV_415, "Streams(" + stream_name_ +
                                  "): a restarted encoder's times beyond the stored range");
    shift_ticks_[row->track_id_] = static_cast<uint64_t>(scaled);
  }
  keep_shift();
}

void pubpoint_stream_t::restart_after_stream(ingest_traf_t const& traf, stream_row_t const& row,
                                             std::string const& what)
{
  if(!ism_->restart_on_encoder_reconnect)
  {
    std::string const text = what + ", refused without restart_on_encoder_reconnect";
    if(log_enabled(&context_, log_level_warning))
      context_.log_warning(text);
    throw exception(TROV_409, text);
  }
  // One shift for every track, from this fragment's own time (before 0
  // for a primed first fragment) to the latest end among the stream's
  // tracks, so that none of them overlaps what is stored and audio stays
  // with video.
  stream_row_t const* latest = &current_row(row);
  for(stream_row_t const* other : stream_tracks())
    if(other->timescale_ != 0 &&
       static_cast<unsigned __int128>(other->duration_) * latest->timescale_ >
         static_cast<unsigned __int128>(latest->duration_) * other->timescale_)
      latest = other;
  TROV_ASSERT(row.timescale_ != 0 && latest->timescale_ != 0);
  shift_ticks_.clear();
  placed_tracks_.clear();
  shift_all_tracks(static_cast<unsigned __int128>(latest->duration_) * row.timescale_ +
                     static_cast<unsigned __int128>(traf.before_zero_) * latest->timescale_ -
                     static_cast<unsigned __int128>(traf.time_) * latest->timescale_,
                   uint64_t(latest->timescale_) * row.timescale_);
  restarting_ = true;
  if(log_enabled(&context_, log_level_warning))
    context_.log_warning(what + ", stored after the stream: its times moved on by " +
                         std::to_string(shift_ticks_[traf.track_id_]) + " ticks of track " +
                         std::to_string(traf.track_id_));
}

void pubpoint_stream_t::decide_shift(std::vector<ingest_traf_t> const& trafs,
                                     std::vector<uint8_t> const& mdat)
{
  for(ingest_traf_t const& traf : trafs)
  {
    stream_row_t const& row = current_row(get_stream(get_stream_id(traf.track_id_)));
    if(row.duration_ == 0)
      continue; // nothing stored yet: nothing to come after
    shift_decided_ = true;
    shift_ticks_ = query_kept_shift();
    // A stopped stream without the option is refused as closed when it is
    // stored; past the stream's end, a fragment keeps its own time.
    if((row.state_ != 0 && !ism_->restart_on_encoder_reconnect) || traf.time_ >= row.duration_)
    {
      if(!shift_ticks_.empty())
        forget_kept_shift();
      return;
    }
    uint64_t const kept = shift_ticks_[traf.track_id_];
    restarting_ = kept != 0;
    uint64_t const placed = traf.time_ + kept > traf.before_zero_
                              ? traf.time_ + kept - traf.before_zero_ : 0;
    if(placed >= row.duration_)
      return; // the encoder session that the kept shift belongs to goes on

    std::string const what =
      "Streams(" + stream_name_ + "): the fragment of track " + std::to_string(traf.track_id_) +
      " at fragment " + times_text(traf.time_, traf.duration_) +
      (kept != 0 ? " (" + std::to_string(placed) + " after the kept shift)" : std::string()) +
      " lies inside the stream (stream time=" + std::to_string(row.duration_) + ")";
    bool const from_zero = traf.time_ < restart_near_zero_seconds * row.timescale_ &&
                           row.duration_ - placed > 2 * traf.duration_;
    if(from_zero && ism_->restart_on_encoder_reconnect)
    {
      restart_after_stream(traf, row, what + ": a new request from zero, a restarted encoder");
      return;
    }
    stored_overlap_t const overlap =
      stored_overlap(row, placed, traf.duration_, mdat.data(), mdat.data() + mdat.size());
    if(overlap == stored_overlap_t::conflict)
      restart_after_stream(traf, row, what + " and differs from what is stored there: a "
                                            "restarted encoder");
    return;
  }
}

std::vector<uint8_t> pubpoint_stream_t::place_moof(std::vector<uint8_t> moof,
                                                   std::vector<ingest_traf_t>& trafs,
                                                   std::vector<uint8_t> const& mdat)
{
  std::vector<prft_t> const prfts = prfts_;
  // Each round either places every traf or moves the shift on so that one
  // more traf starts at its track's end: at most one round per traf.
  for(std::size_t round = 0;; ++round)
  {
    bool const shifted = std::any_of(shift_ticks_.begin(), shift_ticks_.end(),
                                     [](auto const& track) { return track.second != 0; });
    std::vector<uint8_t> moved;
    if(shifted)
    {
      auto const ticks = [this](uint32_t track_id) {
        auto const it = shift_ticks_.find(track_id);
        return it == shift_ticks_.end() ? uint64_t(0) : it->second;
      };
      moved = shift_moof_times(moof.data(), moof.data() + moof.size(), ticks);
      trafs = read_ingest_trafs(moved.data(), moved.data() + moved.size());
      prfts_ = prfts;
      for(prft_t& prft : prfts_)
        prft.media_time_ += ticks(prft.reference_track_id_);
    }
    ingest_traf_t const* overlapping = nullptr;
    for(ingest_traf_t const& traf : trafs)
    {
      stream_row_t const& row = current_row(get_stream(get_stream_id(traf.track_id_)));
      if(traf.time_ >= row.duration_ ||
         stored_overlap(row, traf.time_, traf.duration_, mdat.data(),
                        mdat.data() + mdat.size()) != stored_overlap_t::conflict)
        continue;
      overlapping = &traf;
      break;
    }
    if(overlapping == nullptr)
    {
      for(ingest_traf_t const& traf : trafs)
        placed_tracks_.insert(traf.track_id_);
      return shifted ? moved : moof;
    }

    stream_row_t const& row = current_row(get_stream(get_stream_id(overlapping->track_id_)));
    std::string const what =
      "Streams(" + stream_name_ + "): the fragment of track " +
      std::to_string(overlapping->track_id_) + " at " +
      times_text(overlapping->time_, overlapping->duration_) +
      " overlaps a stored fragment (stream time=" + std::to_string(row.duration_) + ")";
    if(!restarting_ || !ism_->restart_on_encoder_reconnect || round > trafs.size())
    {
      std::string const text = what + ": refused, nothing of it stored";
      if(log_enabled(&context_, log_level_warning))
        context_.log_warning(text);
      throw exception(TROV_409, text);
    }
    // A restarted encoder whose tracks began apart (audio primed before
    // its video): the shift of this track, and of those not placed yet,
    // grows until it too starts at its end (audio some milliseconds
    // later than with its video, rather than a hole in either).
    placed_tracks_.erase(overlapping->track_id_);
    shift_all_tracks(static_cast<unsigned __int128>(row.duration_ - overlapping->time_),
                     row.timescale_);
    if(log_enabled(&context_, log_level_warning))
      context_.log_warning(what + ": the restarted encoder's times moved on to its end");
  }
}

uint32_t pubpoint_stream_t::segment_of_time(stream_row_t const& row, uint64_t time) const
{
  uint64_t const length =
    uint64_t(ism_->archive_segment_length) * uint64_t(row.timescale_);
  if(length == 0)
    return 0;
  return static_cast<uint32_t>(time / length);
}

} // namespace trov
