#include "live/read/pubpoint_stored_rate.h"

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
  // The span the first track's fragments cover, in its timescale.
  uint64_t lead_begin_ = UINT64_MAX;
  uint64_t lead_end_ = 0;
};

// The fragments of `track` in [begin, end), one per time as the timelines
// take them, the newest `limit` (0: all).
void add_track_fragments(db_t& db, stored_track_span_t const& track, uint64_t begin,
                         uint64_t end, uint32_t limit, stored_bytes_t& bytes, bool lead)
{
  db_statement_t select(
    db, "select streams.name, fragments.offset, fragments.moof_size, fragments.mdat_size, "
        "fragments.time, fragments.duration from fragments inner join streams on "
        "streams.id = fragments.stream_id where time>=? and time<? and "
        "streams.track_name=? group by time order by time desc limit ?");
  select << stored_bound(begin) << stored_bound(end) << track.track_name_
         << (limit == 0 ? int64_t(-1) : int64_t(limit));
  while(select.step())
  {
    std::string name;
    uint64_t offset = 0;
    int32_t moof_size = 0;
    int32_t mdat_size = 0;
    uint64_t time = 0;
    uint64_t duration = 0;
    select >> name >> offset >> moof_size >> mdat_size >> time >> duration;
    bytes.pairs_[stored_pair_key_t(std::move(name), offset)] =
      uint64_t(uint32_t(moof_size)) + uint64_t(uint32_t(mdat_size));
    if(lead)
    {
      bytes.lead_begin_ = std::min(bytes.lead_begin_, time);
      bytes.lead_end_ = std::max(bytes.lead_end_, time + duration);
    }
  }
}

// `time` of `from` ticks a second in `to` ticks a second.
uint64_t rescaled(uint64_t time, uint32_t from, uint32_t to)
{
  return static_cast<uint64_t>(std::min<unsigned __int128>(
    static_cast<unsigned __int128>(time) * to / from, std::numeric_limits<uint64_t>::max()));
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
  // The first track's newest fragments set the span; the other tracks add
  // their fragments of that span, whatever their fragments' lengths.
  stored_track_span_t const& lead = tracks.front();
  stored_bytes_t bytes;
  add_track_fragments(db, lead, lead.begin_, lead.end_, stored_rate_fragments, bytes, true);
  if(bytes.lead_end_ <= bytes.lead_begin_)
    return {};
  std::set<std::string> names{lead.track_name_};
  for(std::size_t i = 1; i != tracks.size(); ++i)
  {
    stored_track_span_t const& track = tracks[i];
    if(track.timescale_ == 0)
      return {};
    uint64_t const begin = rescaled(bytes.lead_begin_, lead.timescale_, track.timescale_);
    uint64_t const end = rescaled(bytes.lead_end_, lead.timescale_, track.timescale_);
    add_track_fragments(db, track, std::max(begin, track.begin_), std::min(end, track.end_), 0,
                        bytes, false);
    names.insert(track.track_name_);
  }
  uint64_t const lead_ticks = bytes.lead_end_ - bytes.lead_begin_;
  unsigned __int128 total = 0;
  for(auto const& pair : bytes.pairs_)
    total += pair.second;
  uint64_t const measured = static_cast<uint64_t>(std::min<unsigned __int128>(
    total * 8 * lead.timescale_ / lead_ticks,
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
