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

// What selects a track's fragments: its name and bitrate.
using stored_track_key_t = std::pair<std::string, uint32_t>;

// How far before the first segment a fragment that overlaps it may begin.
constexpr uint64_t lead_in_seconds = 16;

// Times are stored as signed 64-bit integers.
int64_t stored_bound(uint64_t time)
{
  return static_cast<int64_t>(
    std::min<uint64_t>(time, std::numeric_limits<int64_t>::max()));
}

// `time` of `from` ticks a second in `to` ticks a second.
uint64_t rescaled(uint64_t time, uint32_t from, uint32_t to)
{
  return static_cast<uint64_t>(std::min<unsigned __int128>(
    static_cast<unsigned __int128>(time) * to / from, std::numeric_limits<uint64_t>::max()));
}

// The segments as [begin, end) in one timescale, in order.
struct segment_spans_t
{
  uint32_t timescale_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> spans_;
};

segment_spans_t spans_of(fragment_timelines_t segments)
{
  segment_spans_t result;
  if(segments.timelines_.empty())
    return result;
  result.timescale_ = segments.timelines_.front().timescale_;
  segments.rescale(result.timescale_);
  for(fragment_timeline_t const& timeline : segments.timelines_)
    for_each_fragment(timeline, [&result](uint64_t t, uint64_t d) {
      result.spans_.emplace_back(t, t + d);
    });
  return result;
}

// Adds `bytes` of the fragment [begin, end) to the segments it overlaps,
// each its share; a fragment without length to the one it lies in.
void spread(segment_spans_t const& segments, uint64_t begin, uint64_t end, uint64_t bytes,
            stored_track_bytes_t& counted)
{
  auto const& spans = segments.spans_;
  auto it = std::partition_point(spans.begin(), spans.end(),
                                 [begin](std::pair<uint64_t, uint64_t> const& span) {
                                   return span.second <= begin;
                                 });
  if(end <= begin)
  {
    if(it != spans.end() && it->first <= begin)
      counted[static_cast<std::size_t>(it - spans.begin())] += bytes;
    return;
  }
  for(; it != spans.end() && it->first < end; ++it)
  {
    if(it->second <= begin)
      continue;
    uint64_t const overlap = std::min(end, it->second) - std::max(begin, it->first);
    counted[static_cast<std::size_t>(it - spans.begin())] += static_cast<uint64_t>(
      static_cast<unsigned __int128>(bytes) * overlap / (end - begin));
  }
}

struct stored_counts_t
{
  std::vector<stored_track_bytes_t> bytes_;
  std::set<stored_pair_key_t> pairs_;
};

// The fragments of `track` that may overlap the segments, one per time as
// the timelines take them, each moof not counted before added to the
// track's bytes.
void add_track_fragments(db_t& db, stored_track_t const& track, segment_spans_t const& segments,
                         stored_counts_t& counts, stored_track_bytes_t& bytes)
{
  uint32_t const from = segments.timescale_;
  uint32_t const to = track.timescale_;
  uint64_t const first = rescaled(segments.spans_.front().first, from, to);
  uint64_t const lead_in = lead_in_seconds * to;
  db_statement_t select(
    db, "select streams.name, fragments.offset, fragments.moof_size, fragments.mdat_size, "
        "fragments.time, fragments.duration from fragments inner join streams on "
        "streams.id = fragments.stream_id where time>=? and time<? and "
        "streams.track_name=? and streams.system_bitrate=? group by time order by time asc");
  select << stored_bound(first > lead_in ? first - lead_in : 0)
         << stored_bound(rescaled(segments.spans_.back().second, from, to))
         << track.track_name_ << track.system_bitrate_;
  while(select.step())
  {
    std::string name;
    uint64_t offset = 0;
    int32_t moof_size = 0;
    int32_t mdat_size = 0;
    uint64_t time = 0;
    uint64_t duration = 0;
    select >> name >> offset >> moof_size >> mdat_size >> time >> duration;
    if(!counts.pairs_.emplace(std::move(name), offset).second)
      continue;
    uint64_t const end = time + std::min(duration, UINT64_MAX - time);
    spread(segments, rescaled(time, to, from), rescaled(end, to, from),
           uint64_t(uint32_t(moof_size)) + uint64_t(uint32_t(mdat_size)), bytes);
  }
}

// The other tracks whose rows point at one of the counted moofs; each
// declares its bitrate.
std::set<stored_track_key_t> sharing_tracks(db_t& db,
                                                      std::set<stored_pair_key_t> const& pairs,
                                                      std::set<stored_track_key_t> const& own)
{
  // The counted moofs' span of each media file: one read of its rows.
  std::map<std::string, std::pair<uint64_t, uint64_t>> spans;
  for(stored_pair_key_t const& pair : pairs)
  {
    auto const inserted = spans.emplace(pair.first, std::make_pair(pair.second, pair.second));
    auto& span = inserted.first->second;
    span.first = std::min(span.first, pair.second);
    span.second = std::max(span.second, pair.second);
  }
  std::set<stored_track_key_t> sharers;
  for(auto const& file : spans)
  {
    db_statement_t select(
      db, "select streams.track_name, streams.system_bitrate, fragments.offset from "
          "fragments inner join streams on streams.id = fragments.stream_id where "
          "streams.name=? and fragments.offset>=? and fragments.offset<=?");
    select << file.first << stored_bound(file.second.first) << stored_bound(file.second.second);
    while(select.step())
    {
      stored_track_key_t key;
      int32_t declared = 0;
      uint64_t offset = 0;
      select >> key.first >> declared >> offset;
      key.second = static_cast<uint32_t>(declared);
      if(own.count(key) == 0 && pairs.count(stored_pair_key_t(file.first, offset)) != 0)
        sharers.insert(std::move(key));
    }
  }
  return sharers;
}

uint64_t total_of(std::vector<stored_track_bytes_t> const& bytes)
{
  uint64_t total = 0;
  for(stored_track_bytes_t const& track : bytes)
    for(uint64_t const segment : track)
      total += segment;
  return total;
}

// Takes the bytes of `others` bits a second over each segment off the
// first track's; false when nothing would remain.
bool take_off_sharers(std::vector<stored_track_bytes_t>& bytes, segment_spans_t const& segments,
                      uint64_t others)
{
  uint64_t const before = total_of(bytes);
  unsigned __int128 taken = 0;
  for(std::size_t i = 0; i != segments.spans_.size(); ++i)
  {
    uint64_t const ticks = segments.spans_[i].second - segments.spans_[i].first;
    unsigned __int128 const share =
      static_cast<unsigned __int128>(others) * ticks / segments.timescale_ / 8;
    taken += share;
    uint64_t& first = bytes.front()[i];
    first -= static_cast<uint64_t>(std::min<unsigned __int128>(first, share));
  }
  return taken < before;
}

} // namespace

optional<std::vector<stored_track_bytes_t>>
measure_stored_segment_bytes(db_t& db, std::vector<stored_track_t> const& tracks,
                             fragment_timelines_t const& segments)
{
  segment_spans_t const spans = spans_of(segments);
  if(tracks.empty() || spans.spans_.empty() || spans.timescale_ == 0)
    return {};
  stored_counts_t counts;
  std::set<stored_track_key_t> own;
  for(stored_track_t const& track : tracks)
  {
    if(track.timescale_ == 0)
      return {};
    counts.bytes_.emplace_back(spans.spans_.size(), 0);
    add_track_fragments(db, track, spans, counts, counts.bytes_.back());
    own.emplace(track.track_name_, track.system_bitrate_);
  }
  if(total_of(counts.bytes_) == 0)
    return {};

  std::set<stored_track_key_t> const sharers = sharing_tracks(db, counts.pairs_, own);
  if(sharers.empty())
    return counts.bytes_;
  uint64_t own_declared = 0;
  for(stored_track_t const& track : tracks)
    own_declared += track.declared_;
  uint64_t others = 0;
  for(stored_track_key_t const& sharer : sharers)
    others += sharer.second;
  if(own_declared != 0 || !take_off_sharers(counts.bytes_, spans, others))
    return {};
  return counts.bytes_;
}

} // namespace trov
