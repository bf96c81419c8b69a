#include "live/pubpoint_stored_rate.h"

#include "io/db_statement.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace trov {

namespace {

// A stored moof and its mdat: the media file (the stream name) and where
// in it the moof begins.
using stored_pair_key_t = std::pair<std::string, uint64_t>;

// Times are stored as signed 64-bit integers.
int64_t stored_bound(uint64_t time)
{
  return static_cast<int64_t>(
    std::min<uint64_t>(time, std::numeric_limits<int64_t>::max()));
}

struct stored_bytes_t
{
  std::map<stored_pair_key_t, uint64_t> pairs_;
  // The duration of the first track's fragments, in its timescale.
  uint64_t lead_ticks_ = 0;
};

// The newest fragments of `track` inside its window, one per time as the
// timelines take them.
void add_track_fragments(db_t& db, stored_track_span_t const& track, bool lead,
                         stored_bytes_t& bytes)
{
  db_statement_t select(
    db, "select streams.name, fragments.offset, fragments.moof_size, fragments.mdat_size, "
        "fragments.duration from fragments inner join streams on streams.id = "
        "fragments.stream_id where time>=? and time<? and streams.track_name=? "
        "group by time order by time desc limit ?");
  select << stored_bound(track.begin_) << stored_bound(track.end_) << track.track_name_
         << stored_rate_fragments;
  while(select.step())
  {
    std::string name;
    uint64_t offset = 0;
    int32_t moof_size = 0;
    int32_t mdat_size = 0;
    uint64_t duration = 0;
    select >> name >> offset >> moof_size >> mdat_size >> duration;
    bytes.pairs_[stored_pair_key_t(std::move(name), offset)] =
      uint64_t(uint32_t(moof_size)) + uint64_t(uint32_t(mdat_size));
    if(lead)
      bytes.lead_ticks_ += duration;
  }
}

// The largest declared rate of each other track name whose rows point at
// one of the counted moofs.
std::map<std::string, uint32_t> sharing_tracks(db_t& db, stored_bytes_t const& bytes,
                                               std::set<std::string> const& names)
{
  // The counted moofs' span of each media file: one read of its rows.
  std::map<std::string, std::pair<uint64_t, uint64_t>> spans;
  for(auto const& pair : bytes.pairs_)
  {
    auto const inserted =
      spans.emplace(pair.first.first, std::make_pair(pair.first.second, pair.first.second));
    auto& span = inserted.first->second;
    span.first = std::min(span.first, pair.first.second);
    span.second = std::max(span.second, pair.first.second);
  }
  std::map<std::string, uint32_t> sharers;
  for(auto const& file : spans)
  {
    db_statement_t select(
      db, "select streams.track_name, streams.system_bitrate, fragments.offset from "
          "fragments inner join streams on streams.id = fragments.stream_id where "
          "streams.name=? and fragments.offset>=? and fragments.offset<=?");
    select << file.first << stored_bound(file.second.first) << stored_bound(file.second.second);
    while(select.step())
    {
      std::string track_name;
      int32_t declared = 0;
      uint64_t offset = 0;
      select >> track_name >> declared >> offset;
      if(names.count(track_name) != 0 ||
         bytes.pairs_.count(stored_pair_key_t(file.first, offset)) == 0)
        continue;
      uint32_t& rate = sharers[track_name];
      rate = std::max(rate, static_cast<uint32_t>(declared));
    }
  }
  return sharers;
}

} // namespace

optional<uint64_t> measure_stored_bitrate(db_t& db,
                                          std::vector<stored_track_span_t> const& tracks)
{
  if(tracks.empty() || tracks.front().timescale_ == 0)
    return {};
  stored_bytes_t bytes;
  std::set<std::string> names;
  for(std::size_t i = 0; i != tracks.size(); ++i)
  {
    add_track_fragments(db, tracks[i], i == 0, bytes);
    names.insert(tracks[i].track_name_);
  }
  if(bytes.lead_ticks_ == 0)
    return {};
  unsigned __int128 total = 0;
  for(auto const& pair : bytes.pairs_)
    total += pair.second;
  uint64_t const measured = static_cast<uint64_t>(std::min<unsigned __int128>(
    total * 8 * tracks.front().timescale_ / bytes.lead_ticks_,
    std::numeric_limits<uint64_t>::max()));

  std::map<std::string, uint32_t> const sharers = sharing_tracks(db, bytes, names);
  if(sharers.empty())
    return measured;
  uint64_t own_declared = 0;
  for(stored_track_span_t const& track : tracks)
    own_declared += track.declared_;
  uint64_t others = 0;
  for(auto const& sharer : sharers)
    others += sharer.second;
  if(own_declared != 0 || others >= measured)
    return {};
  return measured - others;
}

} // namespace trov
