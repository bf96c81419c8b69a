#include "live/pubpoint_arrival.h"

#include "core/mp4_math.h"
#include "io/db_statement.h"

#include <algorithm>

namespace trov {

namespace {

// An anchor before this instant (2014-03-01T12:36:21Z) means media times
// within a few years of their arrival: an encoder that stamps the wall
// clock, whose times need no anchor (an MPD's own rule takes such times as
// wall-clock times too).
constexpr int64_t first_wall_clock_anchor = 1393677381000000;

// Reaching this far back finds the fragment that runs into `begin`.
uint64_t reach_back(uint64_t begin, uint32_t timescale)
{
  uint64_t const margin = 16 * uint64_t(timescale);
  return begin > margin ? begin - margin : 0;
}

int64_t end_us(fragment_arrival_t const& fragment, uint32_t timescale)
{
  return static_cast<int64_t>(
    rescale_time(fragment.time_ + fragment.duration_, 1000000, timescale));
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
  uint64_t const previous_end = previous.time_ + previous.duration_;
  if(next.time_ > previous_end &&
     rescale_time(next.time_ - previous_end, 1000000, timescale) >=
       uint64_t(encoder_break_us))
    return true;
  return anchor - stretch_anchor >= encoder_break_us;
}

} // namespace

std::vector<fragment_arrival_t> select_fragment_arrivals(db_t& db,
                                                         std::string const& track_name,
                                                         uint32_t timescale, uint64_t begin,
                                                         uint64_t end)
{
  db_statement_t select(
    db, "select fragments.time, fragments.duration, fragments.created_at from fragments "
        "inner join streams on streams.id = fragments.stream_id where time>=? and "
        "streams.track_name=? group by time order by time asc");
  select << static_cast<int64_t>(reach_back(begin, timescale)) << track_name;
  std::vector<fragment_arrival_t> arrivals;
  while(select.step())
  {
    fragment_arrival_t fragment;
    select >> fragment.time_ >> fragment.duration_ >> fragment.stored_at_;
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
  for(std::size_t i = 0; i != arrivals.size(); ++i)
  {
    int64_t const anchor = anchor_of(arrivals[i], timescale, fallback_anchor);
    if(stretches.empty() ||
       starts_new_encoder(arrivals[i - 1], arrivals[i], anchor, stretches.back().anchor_,
                          timescale))
      stretches.push_back(live_stretch_t{arrivals[i].time_, anchor});
    else
      stretches.back().anchor_ = std::max(stretches.back().anchor_, anchor);
  }
  for(live_stretch_t& stretch : stretches)
    if(stretch.anchor_ < first_wall_clock_anchor)
      stretch.anchor_ = 0;
  return stretches;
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

encoder_cuts_t find_encoder_cuts(std::vector<track_stretches_t> const& tracks)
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
    result.cuts_.emplace_back(track.track_name_, std::vector<uint64_t>());

  for(std::size_t k = 1; k < reference.stretches_.size(); ++k)
  {
    live_stretch_t const& at = reference.stretches_[k];
    uint64_t const at_us = rescale_time(at.start_, 1000000, reference.timescale_);
    // The same take-over in every track: a stretch that begins near it.
    std::vector<uint64_t> starts;
    int64_t anchor = at.anchor_;
    for(track_stretches_t const& track : tracks)
    {
      if(track.stretches_.size() < 2)
        break;
      auto const near = std::find_if(
        track.stretches_.begin() + 1, track.stretches_.end(),
        [&](live_stretch_t const& stretch) {
          uint64_t const us = rescale_time(stretch.start_, 1000000, track.timescale_);
          uint64_t const apart = us > at_us ? us - at_us : at_us - us;
          return apart <= uint64_t(encoder_break_us);
        });
      if(near == track.stretches_.end())
        break;
      starts.push_back(near->start_);
      anchor = std::max(anchor, near->anchor_);
    }
    if(starts.size() != tracks.size())
    {
      // Not a take-over for all: its fragments stay in the stretch before.
      result.anchors_.back() = std::max(result.anchors_.back(), at.anchor_);
      continue;
    }
    result.anchors_.push_back(anchor);
    result.reference_cuts_.push_back(at.start_);
    for(std::size_t i = 0; i != tracks.size(); ++i)
      result.cuts_[i].second.push_back(starts[i]);
  }
  return result;
}

fragment_timelines_t cut_at_encoders(fragment_timelines_t const& timelines,
                                     std::vector<uint64_t> const& cuts,
                                     std::vector<int64_t> const& anchors)
{
  fragment_timelines_t result;
  std::size_t stretch = 0;
  auto begin_piece = [&](fragment_timeline_t const& like, bool new_encoder) {
    fragment_timeline_t piece;
    piece.timescale_ = like.timescale_;
    piece.first_sequence_number_ = like.first_sequence_number_;
    piece.live_anchor_ = stretch < anchors.size() ? anchors[stretch] : 0;
    piece.new_encoder_ = new_encoder;
    return piece;
  };
  for(fragment_timeline_t const& timeline : timelines.timelines_)
  {
    fragment_timeline_t piece = begin_piece(timeline, false);
    uint64_t taken = 0;
    for_each_fragment(timeline, [&](uint64_t t, uint64_t d) {
      while(stretch < cuts.size() && t >= cuts[stretch])
      {
        if(!piece.empty() || piece.new_encoder_)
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
