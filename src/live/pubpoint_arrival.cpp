#include "live/pubpoint_arrival.h"

#include "core/mp4_math.h"
#include "core/mp4_time.h"
#include "io/db_statement.h"

#include <algorithm>

namespace trov {

namespace {

// Reaching this far back finds the fragment that runs into `begin`.
uint64_t reach_back(uint64_t begin, uint32_t timescale)
{
  uint64_t const margin = 16 * uint64_t(timescale);
  return begin > margin ? begin - margin : 0;
}

// Where the fragment ends, at most the largest time: rows of any encoder's
// times must not wrap the arithmetic that reads them.
uint64_t end_of(fragment_arrival_t const& fragment)
{
  return fragment.time_ + std::min(fragment.duration_, UINT64_MAX - fragment.time_);
}

// Saturated at the largest signed time, as every sum that uses it: the
// times of any encoder must not wrap what decides a take-over.
uint64_t microseconds_of(uint64_t ticks, uint32_t timescale)
{
  if(timescale == 0)
    return rescale_time(ticks, 1000000, timescale); // fails "from != 0"
  return static_cast<uint64_t>(std::min<unsigned __int128>(
    static_cast<unsigned __int128>(ticks) * 1000000 / timescale, INT64_MAX));
}

int64_t end_us(fragment_arrival_t const& fragment, uint32_t timescale)
{
  return static_cast<int64_t>(microseconds_of(end_of(fragment), timescale));
}

int64_t anchor_of(fragment_arrival_t const& fragment, uint32_t timescale,
                  int64_t fallback_anchor)
{
  if(fragment.stored_at_ <= 0)
    return fallback_anchor;
  return fragment.stored_at_ - end_us(fragment, timescale);
}

bool starts_new_encoder(fragment_arrival_t const& previous, fragment_arrival_t const& next,
                        int64_t anchor, int64_t stretch_anchor, uint32_t timescale)
{
  uint64_t const previous_end = end_of(previous);
  if(next.time_ > previous_end &&
     rescale_time(next.time_ - previous_end, 1000000, timescale) >=
       uint64_t(encoder_break_us))
    return true;
  return static_cast<__int128>(anchor) - stretch_anchor >= encoder_break_us;
}

int64_t wall_clock_or(int64_t anchor)
{
  return anchor < static_cast<int64_t>(first_wall_clock_time_us) ? 0 : anchor;
}

// One fragment of the track: the first in the order `rest` gives of those
// its condition keeps. `rest` is a constant of this file, never outside
// text; it compares a time where `time` is given.
optional<fragment_arrival_t> select_one_arrival(db_t& db, std::string const& track_name,
                                                char const* rest,
                                                optional<uint64_t> time = {})
{
  db_statement_t select(
    db, std::string("select fragments.time, fragments.duration, fragments.created_at "
                    "from fragments inner join streams on streams.id = fragments.stream_id "
                    "where streams.track_name=? ") +
          rest);
  select << track_name;
  if(time)
    select << static_cast<int64_t>(*time);
  if(!select.step())
    return {};
  fragment_arrival_t fragment;
  select >> fragment.time_ >> fragment.duration_ >> fragment.stored_at_;
  return fragment;
}

// The newest fragment at or before `time` that ingest marked as the first
// of a push.
optional<fragment_arrival_t> select_session_start(db_t& db, std::string const& track_name,
                                                  uint64_t time)
{
  return select_one_arrival(db, track_name,
                            "and fragments.user_index=1 and fragments.time<=? "
                            "order by fragments.time desc limit 1",
                            time);
}

} // namespace

optional<fragment_arrival_t> select_first_fragment(db_t& db, std::string const& track_name)
{
  return select_one_arrival(db, track_name, "order by fragments.time asc limit 1");
}

std::vector<fragment_arrival_t> select_fragment_arrivals(db_t& db,
                                                         std::string const& track_name,
                                                         uint32_t timescale, uint64_t begin,
                                                         uint64_t end)
{
  db_statement_t select(
    db, "select fragments.time, fragments.duration, fragments.created_at, "
        "coalesce(fragments.user_index=1, 0) from fragments "
        "inner join streams on streams.id = fragments.stream_id where time>=? and "
        "streams.track_name=? group by time order by time asc");
  select << static_cast<int64_t>(reach_back(begin, timescale)) << track_name;
  std::vector<fragment_arrival_t> arrivals;
  while(select.step())
  {
    fragment_arrival_t fragment;
    int32_t marked = 0;
    select >> fragment.time_ >> fragment.duration_ >> fragment.stored_at_ >> marked;
    fragment.session_start_ = marked != 0;
    uint64_t const fragment_end = fragment.time_ + fragment.duration_;
    if(fragment_end > begin && fragment_end <= end)
      arrivals.push_back(fragment);
  }
  return arrivals;
}

std::vector<live_stretch_t> find_live_stretches(std::vector<fragment_arrival_t> const& arrivals,
                                                uint32_t timescale, int64_t fallback_anchor)
{
  std::vector<live_stretch_t> stretches;
  // The latest anchor of the stretch so far: a later arrival jumps from it.
  int64_t latest = 0;
  for(std::size_t i = 0; i != arrivals.size(); ++i)
  {
    int64_t const anchor = anchor_of(arrivals[i], timescale, fallback_anchor);
    if(stretches.empty() || arrivals[i].session_start_ ||
       starts_new_encoder(arrivals[i - 1], arrivals[i], anchor, latest, timescale))
    {
      stretches.push_back(live_stretch_t{arrivals[i].time_, anchor});
      latest = anchor;
    }
    else
      latest = std::max(latest, anchor);
  }
  for(live_stretch_t& stretch : stretches)
    stretch.anchor_ = wall_clock_or(stretch.anchor_);
  return stretches;
}

track_stretches_t find_track_stretches(db_t& db, std::string const& track_name,
                                       uint32_t timescale,
                                       std::vector<fragment_arrival_t> const& arrivals,
                                       optional<fragment_arrival_t> const& first,
                                       int64_t fallback_anchor)
{
  track_stretches_t track;
  track.track_name_ = track_name;
  track.timescale_ = timescale;
  track.stretches_ = find_live_stretches(arrivals, timescale, fallback_anchor);
  if(arrivals.empty())
    return track;
  track.end_ = arrivals.back().time_ + arrivals.back().duration_;
  if(first && first->time_ == arrivals.front().time_)
  {
    track.first_known_ = true;
    track.first_of_point_ = true;
    return track;
  }
  if(arrivals.front().session_start_)
  {
    track.first_known_ = true;
    return track;
  }
  optional<fragment_arrival_t> const mark =
    select_session_start(db, track_name, arrivals.front().time_);
  if(!mark)
    return track;
  live_stretch_t& stretch = track.stretches_.front();
  stretch.start_ = mark->time_;
  stretch.anchor_ = wall_clock_or(anchor_of(*mark, timescale, fallback_anchor));
  track.first_known_ = true;
  track.first_of_point_ = first && first->time_ == mark->time_;
  return track;
}

optional<fragment_arrival_t> select_fragment_before(db_t& db, std::string const& track_name,
                                                    uint64_t time)
{
  return select_one_arrival(db, track_name,
                            "and fragments.time<? order by fragments.time desc limit 1", time);
}

optional<int64_t> get_point_anchor(optional<fragment_arrival_t> const& first,
                                   uint32_t timescale)
{
  if(!first || first->stored_at_ <= 0)
    return {};
  return wall_clock_or(anchor_of(*first, timescale, 0));
}

std::vector<uint64_t> encoder_cuts_t::get_cuts(std::string const& track_name,
                                               uint32_t timescale) const
{
  for(auto const& track : cuts_)
    if(track.first == track_name)
      return track.second;
  std::vector<uint64_t> cuts;
  for(uint64_t cut : reference_cuts_)
    cuts.push_back(rescale_time(cut, timescale, reference_timescale_));
  return cuts;
}

uint64_t encoder_cuts_t::get_first_start(std::string const& track_name,
                                         uint32_t timescale) const
{
  for(auto const& track : first_starts_)
    if(track.first == track_name)
      return track.second;
  if(first_starts_.empty() || first_starts_.front().second == UINT64_MAX)
    return UINT64_MAX;
  return rescale_time(first_starts_.front().second, timescale, reference_timescale_);
}

uint64_t encoder_cuts_t::get_pending(uint32_t timescale) const
{
  if(pending_ == UINT64_MAX)
    return UINT64_MAX;
  return rescale_time(pending_, timescale, reference_timescale_);
}

namespace {

constexpr std::size_t no_stretch = SIZE_MAX;

int64_t saturated_sum(int64_t a, int64_t b)
{
  int64_t sum = 0;
  if(!__builtin_add_overflow(a, b, &sum))
    return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// When a stretch beginning at `us` was live (microseconds since 1970).
int64_t live_time(live_stretch_t const& stretch, uint64_t us)
{
  return saturated_sum(stretch.anchor_, static_cast<int64_t>(us));
}

// By then every track of the take-over at `at` has begun it, or never will.
int64_t take_over_deadline(live_stretch_t const& at, uint64_t at_us)
{
  return saturated_sum(live_time(at, at_us), encoder_track_lag_us + encoder_break_us);
}

// The stretch of `track` after stretch `after` that begins the take-over
// the first track begins at `at_us` and ends at `next_us` (its next one):
// from encoder_break_us before it to encoder_track_lag_us after it, live
// by the take-over's deadline, and not
// so near the next that it is that one's.
std::size_t find_take_over(track_stretches_t const& track, std::size_t after,
                           live_stretch_t const& at, uint64_t at_us, uint64_t next_us)
{
  for(std::size_t i = after + 1; i < track.stretches_.size(); ++i)
  {
    uint64_t const us = microseconds_of(track.stretches_[i].start_, track.timescale_);
    if(us + encoder_break_us >= next_us || us > at_us + encoder_track_lag_us ||
       live_time(track.stretches_[i], us) > take_over_deadline(at, at_us))
      break;
    if(us + encoder_break_us >= at_us)
      return i;
  }
  return no_stretch;
}

uint64_t end_us(track_stretches_t const& track)
{
  return microseconds_of(track.end_, track.timescale_);
}

// What a track shows of the take-over at `at_us`: that it begins it with
// stretch `found`, that it does not, or nothing yet. A decision holds for
// every later request: what is stored later cannot change it.
enum class take_over_t { begun, not_begun, undecided };

take_over_t decide_take_over(track_stretches_t const& reference, track_stretches_t const& track,
                             std::size_t found, live_stretch_t const& at, bool growing,
                             int64_t now_us)
{
  uint64_t const at_us = microseconds_of(at.start_, reference.timescale_);
  if(!growing)
    return found != no_stretch ? take_over_t::begun : take_over_t::not_begun;
  if(found != no_stretch)
  {
    // Only once the first track has gone on past it can no take-over of
    // the first track's come nearer this stretch than the one found.
    uint64_t const us = microseconds_of(track.stretches_[found].start_, track.timescale_);
    return end_us(reference) > us + encoder_break_us ? take_over_t::begun
                                                     : take_over_t::undecided;
  }
  // A track that stored nothing new until the lag had passed, in its media
  // times or on the wall clock, never begins it (the first track's hole
  // was its own, or this track's encoder stopped).
  bool const lag_passed = end_us(track) > at_us + encoder_track_lag_us ||
                          now_us > take_over_deadline(at, at_us);
  return lag_passed ? take_over_t::not_begun : take_over_t::undecided;
}

} // namespace

encoder_cuts_t find_encoder_cuts(std::vector<track_stretches_t> const& tracks, bool growing,
                                 int64_t now_us)
{
  encoder_cuts_t result;
  if(tracks.empty() || tracks.front().stretches_.empty())
    return result;
  track_stretches_t const& reference = tracks.front();
  result.reference_timescale_ = reference.timescale_;
  int64_t first_anchor = 0;
  for(track_stretches_t const& track : tracks)
    if(!track.stretches_.empty())
      first_anchor = std::max(first_anchor, track.stretches_.front().anchor_);
  result.anchors_.push_back(first_anchor);
  for(track_stretches_t const& track : tracks)
  {
    result.cuts_.emplace_back(track.track_name_, std::vector<uint64_t>());
    bool const known = track.first_known_ && !track.stretches_.empty();
    result.first_starts_.emplace_back(track.track_name_,
                                      known ? track.stretches_.front().start_ : UINT64_MAX);
  }
  result.first_of_point_ = reference.first_of_point_;

  // Per track, the stretch that began the last take-over.
  std::vector<std::size_t> taken(tracks.size(), 0);
  for(std::size_t k = 1; k < reference.stretches_.size(); ++k)
  {
    live_stretch_t const& at = reference.stretches_[k];
    uint64_t const at_us = microseconds_of(at.start_, reference.timescale_);
    uint64_t const next_us =
      k + 1 < reference.stretches_.size()
        ? microseconds_of(reference.stretches_[k + 1].start_, reference.timescale_)
        : UINT64_MAX;
    std::vector<std::size_t> found(tracks.size(), no_stretch);
    found[0] = k;
    take_over_t decision = take_over_t::begun;
    for(std::size_t i = 1; i != tracks.size() && decision == take_over_t::begun; ++i)
    {
      found[i] = find_take_over(tracks[i], taken[i], at, at_us, next_us);
      decision = decide_take_over(reference, tracks[i], found[i], at, growing, now_us);
    }
    if(decision == take_over_t::undecided)
    {
      result.pending_ = at.start_;
      break;
    }
    // Not a take-over for all: its fragments stay in the stretch before,
    // whose anchor stays as it was listed.
    if(decision == take_over_t::not_begun)
      continue;
    int64_t anchor = 0;
    for(std::size_t i = 0; i != tracks.size(); ++i)
    {
      live_stretch_t const& start = tracks[i].stretches_[found[i]];
      anchor = std::max(anchor, start.anchor_);
      result.cuts_[i].second.push_back(start.start_);
      taken[i] = found[i];
    }
    result.anchors_.push_back(anchor);
    result.reference_cuts_.push_back(at.start_);
  }
  return result;
}

fragment_timelines_t cut_at_encoders(fragment_timelines_t const& timelines,
                                     std::vector<uint64_t> const& cuts,
                                     std::vector<int64_t> const& anchors,
                                     uint64_t first_start, bool first_of_point)
{
  fragment_timelines_t result;
  std::size_t stretch = 0;
  auto begin_piece = [&](fragment_timeline_t const& like, bool new_encoder) {
    fragment_timeline_t piece;
    piece.timescale_ = like.timescale_;
    piece.first_sequence_number_ = like.first_sequence_number_;
    piece.live_anchor_ = stretch < anchors.size() ? anchors[stretch] : 0;
    piece.new_encoder_ = new_encoder;
    piece.session_start_ = stretch == 0 ? first_start : cuts[stretch - 1];
    piece.first_session_ = stretch == 0 && first_of_point;
    return piece;
  };
  for(fragment_timeline_t const& timeline : timelines.timelines_)
  {
    fragment_timeline_t piece = begin_piece(timeline, false);
    uint64_t taken = 0;
    for_each_fragment(timeline, [&](uint64_t t, uint64_t d) {
      while(stretch < cuts.size() && t >= cuts[stretch])
      {
        // The first stretch keeps its place too, when the track has none
        // of it left in the window: every track cuts into as many.
        if(!piece.empty() || piece.new_encoder_ || result.timelines_.empty())
          result.timelines_.push_back(std::move(piece));
        ++stretch;
        piece = begin_piece(timeline, true);
        // A grid's numbering goes on across the cut.
        piece.first_sequence_number_ += taken;
      }
      piece.add(t, d);
      ++taken;
    });
    if(!piece.empty() || piece.new_encoder_)
      result.timelines_.push_back(std::move(piece));
  }
  // Stretches the track has nothing of yet still get their place.
  fragment_timeline_t const like = timelines.timelines_.empty()
                                     ? fragment_timeline_t()
                                     : timelines.timelines_.back();
  while(stretch < cuts.size())
  {
    ++stretch;
    result.timelines_.push_back(begin_piece(like, true));
  }
  return result;
}

} // namespace trov
