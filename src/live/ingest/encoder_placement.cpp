// Where a returning encoder's fragments go. The stream's encoder session
// in progress keeps its shift; a fragment that belongs inside what is
// stored (a hole of its track, or the very bytes stored at its time) goes
// there at its own time and moves nothing after it; only a new session
// (other bytes at a stored time, an overlap, a playout pushed again from
// the stream's start) is moved on past the stream, by one shift for every
// track so that audio stays with video.
#include "live/ingest/encoder_placement.h"

#include <algorithm>
#include <limits>

namespace trov {

namespace {

constexpr uint64_t max_shifted_time = std::numeric_limits<int64_t>::max();

using wide_t = unsigned __int128;

/// Encoders round: a fragment may reach a millisecond into the one before.
uint64_t overlap_tolerance(tail_track_t const& track)
{
  return track.timescale_ / 1000;
}

std::string times_text(uint64_t time, uint64_t duration)
{
  return "time=" + std::to_string(time) + " duration=" + std::to_string(duration);
}

char const from_start_text[] = ": a new request from the stream's start, a restarted encoder";

/// A fragment's time moved on by `ticks`: before 0 until the ticks pass
/// its priming.
uint64_t moved_time(placement_fragment_t const& fragment, uint64_t ticks)
{
  wide_t const moved = wide_t(fragment.time_) + ticks;
  if(moved <= fragment.before_zero_)
    return 0;
  return uint64_t(std::min<wide_t>(moved - fragment.before_zero_, max_shifted_time));
}

/// Whether `fragment`, at its own times, would end past the signed range
/// once moved on by `ticks` (a primed one ends `duration_` after 0).
bool ends_beyond(placement_fragment_t const& fragment, uint64_t ticks)
{
  return wide_t(fragment.time_) + fragment.duration_ + ticks > max_shifted_time;
}

/// Whether `fragment`, its times moved on by `ticks` in 64 bits as the moof
/// holds them, passed the signed range. Read back, a time that passed it
/// looks like one before 0; but a time truly before 0 lies at most `ticks`
/// further back than 2^63, so a fragment further back wrapped.
bool moved_beyond(placement_fragment_t const& fragment, uint64_t ticks)
{
  if(fragment.before_zero_ != 0)
    return wide_t(fragment.before_zero_) + ticks > wide_t(max_shifted_time) + 1;
  return ends_beyond(fragment, 0);
}

placement_t refusal(trov_result result, std::string const& text)
{
  placement_t refused;
  refused.kind_ = placement_t::kind_t::refusal;
  refused.result_ = result;
  refused.text_ = text;
  refused.warning_ = text;
  return refused;
}

} // namespace

encoder_placement_t::encoder_placement_t(std::string const& stream_name,
                                         placement_options_t const& options)
  : stream_name_(stream_name), options_(options)
{
}

encoder_placement_t::meets_t encoder_placement_t::meets(stored_tail_i& tail,
                                                        tail_track_t const& track,
                                                        uint64_t time,
                                                        placement_fragment_t const& fragment) const
{
  uint64_t const tolerance = overlap_tolerance(track);
  std::optional<tail_span_t> const before = tail.covering(track.track_id_, time);
  if(before && before->time_ == time)
    return before->duration_ == fragment.duration_ &&
               tail.same_mdat(track.track_id_, time, fragment)
             ? meets_t::same
             : meets_t::conflict;
  if(before && before->duration_ > tolerance &&
     wide_t(before->time_) + before->duration_ - tolerance > time)
    return meets_t::conflict;
  std::optional<uint64_t> const next = tail.next_after(track.track_id_, time);
  if(next && fragment.duration_ > tolerance &&
     wide_t(time) + fragment.duration_ - tolerance > *next)
    return meets_t::conflict;
  return meets_t::nothing;
}

bool encoder_placement_t::from_first_stored(stored_tail_i& tail, tail_track_t const& track,
                                            placement_fragment_t const& fragment,
                                            uint64_t placed) const
{
  // A reconnecting encoder resends its last fragments, not its first: a
  // request that begins again where the stream began, with much stored
  // after it, is a playout started again (whatever its bytes). A
  // fragment dated before the stream's first is a late one, for its hole.
  if(!options_.restart_on_encoder_reconnect_)
    return false;
  std::optional<tail_span_t> const at = tail.covering(track.track_id_, fragment.time_);
  if(!at || at->time_ != fragment.time_)
    return false;
  if(fragment.time_ != 0 && tail.covering(track.track_id_, fragment.time_ - 1))
    return false;
  return track.end_ > placed && track.end_ - placed > wide_t(2) * fragment.duration_;
}

placement_t encoder_placement_t::under_shift(placement_t::kind_t kind,
                                             placement_t::kept_t kept) const
{
  placement_t placed;
  placed.kind_ = kind;
  placed.kept_ = kept;
  placed.shift_ = shift_;
  return placed;
}

placement_t encoder_placement_t::late_at_own_time()
{
  // The kept shift stays the session's: a late fragment neither moves the
  // fragments after it nor ends the session in progress.
  shift_.clear();
  moving_ = false;
  return under_shift(placement_t::kind_t::own_times, placement_t::kept_t::unchanged);
}

placement_t encoder_placement_t::decide(std::vector<placement_fragment_t> const& first,
                                        stored_tail_i& tail)
{
  for(placement_fragment_t const& fragment : first)
  {
    std::optional<tail_track_t> const track = tail.track(fragment.track_id_);
    if(!track || track->end_ == 0)
      continue; // nothing stored yet: nothing to come after
    decided_ = true;
    placement_t decided = decide_at(tail, *track, fragment);
    if(decided.kind_ != placement_t::kind_t::refusal && beyond_range(first))
      return beyond_range_refusal();
    // A retransmission confirms where the request's media lies: a track of
    // it meeting other bytes there contradicts it rather than beginning
    // apart, and moved on alone it would stay apart from the track resent
    // for the rest of the session (or, moved with it, store that one
    // twice). Such a moof is refused.
    if(decided.kind_ == placement_t::kind_t::retransmission)
      moving_ = false;
    return decided;
  }
  return under_shift(placement_t::kind_t::own_times, placement_t::kept_t::unchanged);
}

bool encoder_placement_t::beyond_range(std::vector<placement_fragment_t> const& first) const
{
  // A shift fits the range, but the times it moves may not: stored as the
  // moof holds them they would wrap to before 0.
  return std::any_of(first.begin(), first.end(), [this](placement_fragment_t const& fragment) {
    auto const ticks = shift_.find(fragment.track_id_);
    return ticks != shift_.end() && ends_beyond(fragment, ticks->second);
  });
}

placement_t encoder_placement_t::beyond_range_refusal()
{
  shift_.clear();
  moving_ = false;
  return refusal(TROV_415, "Streams(" + stream_name_ +
                             "): an encoder's times moved beyond the stored range");
}

placement_t encoder_placement_t::decide_at(stored_tail_i& tail, tail_track_t const& track,
                                           placement_fragment_t const& fragment)
{
  std::map<uint32_t, uint64_t> const kept = tail.kept_shift();
  shift_.clear();
  moving_ = false;
  // A stopped stream without the option is refused as closed when it is
  // stored; past the stream's end, a fragment keeps its own time.
  if((track.stopped_ && !options_.restart_on_encoder_reconnect_) ||
     fragment.time_ >= track.end_)
    return under_shift(placement_t::kind_t::own_times, kept.empty()
                                                         ? placement_t::kept_t::unchanged
                                                         : placement_t::kept_t::forget);

  std::string const what = "Streams(" + stream_name_ + "): the fragment of track " +
                           std::to_string(fragment.track_id_) + " at fragment " +
                           times_text(fragment.time_, fragment.duration_);
  std::string const inside =
    " lies inside the stream (stream time=" + std::to_string(track.end_) + ")";
  auto const kept_ticks = kept.find(fragment.track_id_);
  if(kept_ticks != kept.end() && kept_ticks->second != 0)
  {
    shift_ = kept;
    moving_ = true;
    uint64_t const placed = moved_time(fragment, kept_ticks->second);
    std::optional<placement_t> in_session =
      in_kept_session(tail, track, fragment, placed,
                      what + " (" + std::to_string(placed) + " after the kept shift)" + inside);
    if(in_session)
      return *in_session;
  }
  // At its own time: a late upload for its hole, or a retransmission.
  meets_t const own = meets(tail, track, fragment.time_, fragment);
  if(own != meets_t::conflict && !from_first_stored(tail, track, fragment, fragment.time_))
  {
    placement_t at_own = late_at_own_time();
    if(own == meets_t::same)
      at_own.kind_ = placement_t::kind_t::retransmission;
    return at_own;
  }
  if(own == meets_t::same)
    return restart(tail, track, fragment, what + inside + from_start_text);
  return restart(tail, track, fragment,
                 what + inside + " and differs from what is stored there: a restarted encoder");
}

std::optional<placement_t> encoder_placement_t::in_kept_session(
  stored_tail_i& tail, tail_track_t const& track, placement_fragment_t const& fragment,
  uint64_t placed, std::string const& what)
{
  // The encoder session that the kept shift belongs to goes on; but a
  // fragment that would leave a hole after the session's end while its
  // own time fits a hole of what is stored is a late one of before.
  if(placed >= track.end_)
  {
    if(placed > track.end_ + overlap_tolerance(track) &&
       meets(tail, track, fragment.time_, fragment) == meets_t::nothing)
      return late_at_own_time();
    return under_shift(placement_t::kind_t::own_times, placement_t::kept_t::unchanged);
  }
  meets_t const there = meets(tail, track, placed, fragment);
  if(there == meets_t::nothing)
    return under_shift(placement_t::kind_t::own_times, placement_t::kept_t::unchanged);
  if(from_first_stored(tail, track, fragment, placed))
    return restart(tail, track, fragment, what + from_start_text);
  if(there == meets_t::same)
    return under_shift(placement_t::kind_t::retransmission, placement_t::kept_t::unchanged);
  return std::nullopt; // not the session's: perhaps a late one of before
}

placement_t encoder_placement_t::restart(stored_tail_i& tail, tail_track_t const& track,
                                         placement_fragment_t const& fragment,
                                         std::string const& what)
{
  if(!options_.restart_on_encoder_reconnect_)
    return refusal(TROV_409, what + ", refused without restart_on_encoder_reconnect");
  // One shift for every track, from this fragment's own time (before 0
  // for a primed first fragment) to the latest end among the stream's
  // tracks, so that none of them overlaps what is stored and audio stays
  // with video.
  std::vector<tail_track_t> const tracks = tail.tracks();
  tail_track_t latest = track;
  for(tail_track_t const& other : tracks)
    if(other.timescale_ != 0 &&
       wide_t(other.end_) * latest.timescale_ > wide_t(latest.end_) * other.timescale_)
      latest = other;
  if(track.timescale_ == 0 || latest.timescale_ == 0)
    return refusal(TROV_415, what + ": a track without a timescale cannot be moved");
  shift_.clear();
  placed_tracks_.clear();
  if(!shift_tracks(tracks,
                   wide_t(latest.end_) * track.timescale_ +
                     wide_t(fragment.before_zero_) * latest.timescale_ -
                     wide_t(fragment.time_) * latest.timescale_,
                   uint64_t(latest.timescale_) * track.timescale_))
    return refusal(TROV_415, "Streams(" + stream_name_ +
                               "): a restarted encoder's times beyond the stored range");
  moving_ = true;
  placement_t moved = under_shift(placement_t::kind_t::shift, placement_t::kept_t::keep);
  moved.warning_ = what + ", stored after the stream: its times moved on by " +
                   std::to_string(shift_[fragment.track_id_]) + " ticks of track " +
                   std::to_string(fragment.track_id_);
  return moved;
}

bool encoder_placement_t::shift_tracks(std::vector<tail_track_t> const& tracks,
                                       wide_t numerator, uint64_t denominator)
{
  // Rounded up: never back into what is stored. A track that the shift has
  // placed already keeps it: moved on, it would get a hole.
  std::map<uint32_t, uint64_t> grown = shift_;
  for(tail_track_t const& track : tracks)
  {
    if(placed_tracks_.count(track.track_id_) != 0)
      continue;
    wide_t const scaled =
      (numerator * track.timescale_ + denominator - 1) / denominator + grown[track.track_id_];
    if(scaled > max_shifted_time)
      return false;
    grown[track.track_id_] = static_cast<uint64_t>(scaled);
  }
  shift_ = std::move(grown);
  return true;
}

placement_t encoder_placement_t::place(std::vector<placement_fragment_t> const& moved,
                                       stored_tail_i& tail)
{
  placement_fragment_t const* overlapping = nullptr;
  std::optional<tail_track_t> overlapped;
  for(placement_fragment_t const& fragment : moved)
  {
    auto const ticks = shift_.find(fragment.track_id_);
    if(ticks != shift_.end() && ticks->second != 0 && moved_beyond(fragment, ticks->second))
      return refusal(TROV_415, "Streams(" + stream_name_ +
                                 "): an encoder's times moved beyond the stored range");
  }
  for(placement_fragment_t const& fragment : moved)
  {
    std::optional<tail_track_t> const track = tail.track(fragment.track_id_);
    if(!track || fragment.time_ >= track->end_ ||
       meets(tail, *track, fragment.time_, fragment) != meets_t::conflict)
      continue;
    overlapping = &fragment;
    overlapped = track;
    break;
  }
  if(overlapping == nullptr)
  {
    for(placement_fragment_t const& fragment : moved)
      placed_tracks_.insert(fragment.track_id_);
    rounds_ = 0;
    return under_shift(placement_t::kind_t::own_times, placement_t::kept_t::unchanged);
  }

  std::string const what = "Streams(" + stream_name_ + "): the fragment of track " +
                           std::to_string(overlapping->track_id_) + " at " +
                           times_text(overlapping->time_, overlapping->duration_) +
                           " overlaps a stored fragment (stream time=" +
                           std::to_string(overlapped->end_) + ")";
  // Each round moves the shift on so that one more track starts at its
  // end: more rounds than tracks would be a loop.
  if(!moving_ || !options_.restart_on_encoder_reconnect_ || rounds_ > moved.size() ||
     overlapped->timescale_ == 0)
    return refusal(TROV_409, what + ": refused, nothing of it stored");
  // A restarted encoder whose tracks began apart (audio primed before its
  // video): the shift of this track, and of those not placed yet, grows
  // until it too starts at its end (audio some milliseconds later than
  // with its video, rather than a hole in either).
  ++rounds_;
  placed_tracks_.erase(overlapping->track_id_);
  if(!shift_tracks(tail.tracks(), wide_t(overlapped->end_ - overlapping->time_),
                   overlapped->timescale_))
    return refusal(TROV_415, "Streams(" + stream_name_ +
                               "): a restarted encoder's times beyond the stored range");
  placement_t grown = under_shift(placement_t::kind_t::shift, placement_t::kept_t::keep);
  grown.warning_ = what + ": the restarted encoder's times moved on to its end";
  return grown;
}

} // namespace trov
