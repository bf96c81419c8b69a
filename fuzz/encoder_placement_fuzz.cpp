// Where an encoder's fragments go, request after request, while encoders
// push a video and an audio track to one stream: going on, skipping a
// fragment and sending it late, resending with the same or other bytes,
// coming back from zero, from near the stream's end or from far away, an
// earlier encoder coming back, ends of stream, with or without
// restart_on_encoder_reconnect. The stored tail lives in memory and takes
// each decision as the ingest stream does (each moof's times moved by the
// request's shift and read again, its fragments stored at those times, a
// time stored already ignored, the shift kept or forgotten). Only
// trov::exception may leave, and on every decision:
// - a refusal is TROV_409 (or, with the option, TROV_415 for times beyond
//   the stored range), keeps the shift as it was, and nothing of its moof
//   is stored;
// - without the option no shift is made nor kept;
// - past its track's end (or onto a stopped track without the option) the
//   first fragment keeps its own time and the kept shift is forgotten;
// - with no shift kept: a fragment that fits a hole, or repeats the stored
//   bytes, is taken at its own time and leaves the kept shift alone (a
//   playout started again from the stream's first fragment excepted);
//   one that meets other stored media is refused without the option and
//   moved on with it;
// - a retransmission lands on the very bytes stored at its time;
// - a new shift moves every track forward by the same time (to a tick),
//   putting the first fragment at the latest end of the stream's tracks,
//   and a grown shift only grows; a new shift's fragments dated at or
//   after its first land at or after their track's end (those dated
//   before it, of a track its first moof did not hold, may not: see
//   store);
// - what is stored never overlaps (beyond the 1-ms tolerance), a time
//   stored again holds the same bytes, and no time moved by a shift
//   passes the signed 64-bit range;
// - a moof is placed within two rounds more than it has tracks.
//
// Input: a header (4 bytes: options in byte 0 — bit 0 the option, bits
// 1-2 the video timescale, bits 3-4 the audio one, bit 5 both tracks in
// one moof; the audio priming in byte 1; a seed for the durations in byte
// 2; byte 3 unused) and then one 4-byte request each: byte 0 its action
// (bits 0-2: go on, skip then go on, resend, a late one, a new encoder
// from zero, one near the stream's end, one far away, an earlier encoder
// again), whether it ends the stream (bit 3), other bytes (bit 4), one
// track only (bit 5, bit 6 which), audio first (bit 7); byte 1 the count
// of fragments (bits 0-1, plus one) and the action's argument (bits 2-7);
// bytes 2 and 3 the new encoder's offsets.
#include "fuzz_util.h"

#include "live/ingest/encoder_placement.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace trov;
using trov::fuzz::guarded;

namespace {

constexpr std::size_t max_requests = 64;
constexpr std::size_t max_index = 240;
constexpr std::size_t max_holes = 16;
constexpr uint64_t max_time = std::numeric_limits<int64_t>::max();
constexpr uint64_t negative_time = uint64_t(1) << 63;
constexpr uint32_t video = 1;
constexpr uint32_t audio = 2;
constexpr uint32_t video_timescales[4] = {90000, 1000, 10000000, 30000};
constexpr uint32_t audio_timescales[4] = {48000, 44100, 10000000, 1000};

using wide_t = unsigned __int128;
using signed_wide_t = __int128;

void check(bool condition)
{
  if(!condition)
    std::abort();
}

uint64_t tolerance(tail_track_t const& track)
{
  return track.timescale_ / 1000;
}

bool all_zero(std::map<uint32_t, uint64_t> const& shift)
{
  return std::all_of(shift.begin(), shift.end(), [](auto const& t) { return t.second == 0; });
}

uint64_t ticks_of(std::map<uint32_t, uint64_t> const& shift, uint32_t track_id)
{
  auto const it = shift.find(track_id);
  return it == shift.end() ? 0 : it->second;
}

struct stored_t
{
  uint64_t duration = 0;
  std::string bytes;
};

/// The stream's stored tail, as the ingest stream stores: a time stored
/// already is ignored, a fragment that ends past the end moves it, a stopped
/// track takes only what comes after its end, and only with the option.
class tail_t : public stored_tail_i
{
public:
  using spans_t = std::map<uint64_t, stored_t>;

  void announce(uint32_t track_id, uint32_t timescale)
  {
    tracks_[track_id].track = {track_id, timescale, 0, false};
  }

  std::optional<tail_track_t> track(uint32_t track_id) override
  {
    if(tracks_.count(track_id) == 0)
      return std::nullopt;
    return tracks_[track_id].track;
  }

  std::vector<tail_track_t> tracks() override
  {
    std::vector<tail_track_t> all;
    for(auto const& kept : tracks_)
      all.push_back(kept.second.track);
    return all;
  }

  std::optional<tail_span_t> covering(uint32_t track_id, uint64_t time) override
  {
    spans_t const& spans = stored(track_id);
    auto const it = at_or_before(spans, time);
    if(it == spans.end() || it->first > time)
      return std::nullopt;
    return tail_span_t{it->first, it->second.duration};
  }

  std::optional<uint64_t> next_after(uint32_t track_id, uint64_t time) override
  {
    spans_t const& spans = stored(track_id);
    auto const it = spans.upper_bound(time);
    return it == spans.end() ? std::nullopt : std::optional<uint64_t>(it->first);
  }

  bool same_mdat(uint32_t track_id, uint64_t time, placement_fragment_t const& fragment) override
  {
    return holds(track_id, time, fragment.duration_, bytes_of(fragment));
  }

  std::map<uint32_t, uint64_t> kept_shift() override { return kept_; }

  static std::string bytes_of(placement_fragment_t const& fragment)
  {
    return std::string(fragment.mdat_first_, fragment.mdat_last_);
  }

  spans_t const& stored(uint32_t track_id) { return tracks_[track_id].spans; }

  tail_track_t const& row(uint32_t track_id) { return tracks_[track_id].track; }

  bool holds(uint32_t track_id, uint64_t time, uint64_t duration, std::string const& bytes)
  {
    spans_t const& spans = stored(track_id);
    auto const it = spans.find(time);
    return it != spans.end() && it->second.duration == duration && it->second.bytes == bytes;
  }

  /// Whether a fragment at [time, time + duration) meets stored media of
  /// the track (other bytes at its time, or an overlap past the
  /// tolerance); none when stored fragments so short that the tolerance
  /// makes the answer a matter of definition lie next to it.
  std::optional<bool> conflicts(tail_track_t const& track, uint64_t time, uint64_t duration,
                                std::string const& bytes)
  {
    uint64_t const slack = tolerance(track);
    if(duration <= slack)
      return std::nullopt;
    spans_t const& spans = stored(track.track_id_);
    wide_t const end = wide_t(time) + duration;
    bool met = false;
    for(auto it = at_or_before(spans, time); it != spans.end() && it->first < end + slack; ++it)
    {
      wide_t const stored_end = wide_t(it->first) + it->second.duration;
      if(stored_end + slack <= time)
        continue;
      if(it->second.duration <= slack)
        return std::nullopt;
      if(it->first == time)
        met = met || !(it->second.duration == duration && it->second.bytes == bytes);
      else
      {
        wide_t const first = std::max<wide_t>(time, it->first);
        wide_t const last = std::min(end, stored_end);
        met = met || (last > first && last - first > slack);
      }
    }
    return met;
  }

  /// Stores `fragment` as the stream stores it (its errors thrown as the
  /// stream throws them): nothing when its time is stored already.
  void store(placement_fragment_t const& fragment, bool option)
  {
    if(fragment.time_ > max_time || fragment.duration_ > max_time ||
       fragment.duration_ > max_time - fragment.time_)
      throw exception(TROV_415, "Fragment time beyond the stored range");
    kept_track_t& kept = tracks_.at(fragment.track_id_);
    if(kept.track.stopped_ && !option)
      throw exception(TROV_409, "Stream is closed");
    if(kept.track.stopped_ && fragment.time_ < kept.track.end_)
      throw exception(TROV_409, "Stream is closed, cannot restart");
    kept.track.stopped_ = false;
    std::string const bytes = bytes_of(fragment);
    auto const at = kept.spans.find(fragment.time_);
    if(at != kept.spans.end())
    {
      // Taken as a retransmission: it had better be one, or its media is
      // lost.
      check(at->second.duration == fragment.duration_ && at->second.bytes == bytes);
      return;
    }
    check_fits(kept.spans, kept.track, fragment);
    kept.spans[fragment.time_] = {fragment.duration_, bytes};
    if(fragment.time_ >= kept.track.end_ ||
       fragment.time_ + fragment.duration_ > kept.track.end_)
      kept.track.end_ = fragment.time_ + fragment.duration_;
  }

  void stop()
  {
    for(auto& kept : tracks_)
      kept.second.track.stopped_ = true;
  }

  std::map<uint32_t, uint64_t> kept_;

private:
  struct kept_track_t
  {
    tail_track_t track;
    spans_t spans;
  };

  /// The span that starts last at or before `time`, else the first one.
  static spans_t::const_iterator at_or_before(spans_t const& spans, uint64_t time)
  {
    auto it = spans.upper_bound(time);
    if(it != spans.begin())
      --it;
    return it;
  }

  // No two stored fragments of a track overlap past the tolerance.
  static void check_fits(spans_t const& spans, tail_track_t const& track,
                         placement_fragment_t const& fragment)
  {
    uint64_t const slack = tolerance(track);
    wide_t const end = wide_t(fragment.time_) + fragment.duration_;
    for(auto it = at_or_before(spans, fragment.time_); it != spans.end() && it->first < end;
        ++it)
    {
      wide_t const stored_end = wide_t(it->first) + it->second.duration;
      wide_t const first = std::max<wide_t>(fragment.time_, it->first);
      wide_t const last = std::min(end, stored_end);
      check(last <= first || last - first <= slack);
    }
  }

  std::map<uint32_t, kept_track_t> tracks_;
};

/// A traf as the encoder sends it: its time as the moof carries it (a
/// time from 2^63 up is before 0).
struct sent_t
{
  uint32_t track_id = 0;
  uint64_t time = 0;
  uint64_t duration = 0;
};

/// A moof and its mdat, which every traf of it points into.
struct moof_t
{
  std::string mdat;
  std::vector<sent_t> trafs;
};

/// The trafs of `moof` as ingest reads them once its times are moved on
/// by `shift` (in 64 bits, as the moof holds them): a time before 0 is
/// taken from 0, shortened by as much.
std::vector<placement_fragment_t> read(moof_t const& moof,
                                       std::map<uint32_t, uint64_t> const& shift)
{
  std::vector<placement_fragment_t> fragments;
  for(sent_t const& sent : moof.trafs)
  {
    placement_fragment_t fragment;
    fragment.track_id_ = sent.track_id;
    fragment.time_ = sent.time + ticks_of(shift, sent.track_id);
    fragment.duration_ = sent.duration;
    if(fragment.time_ >= negative_time)
    {
      fragment.before_zero_ = 0 - fragment.time_;
      fragment.duration_ = fragment.duration_ > fragment.before_zero_
                             ? fragment.duration_ - fragment.before_zero_
                             : 0;
      fragment.time_ = 0;
    }
    fragment.mdat_first_ = reinterpret_cast<uint8_t const*>(moof.mdat.data());
    fragment.mdat_last_ = fragment.mdat_first_ + moof.mdat.size();
    fragments.push_back(fragment);
  }
  return fragments;
}

void check_refusal(placement_t const& refused, bool option)
{
  check(refused.result_ == TROV_409 || (option && refused.result_ == TROV_415));
  check(refused.kept_ == placement_t::kept_t::unchanged);
  check(!refused.text_.empty());
}

void check_common(placement_t const& placement, bool option)
{
  if(placement.kind_ == placement_t::kind_t::refusal)
    check_refusal(placement, option);
  if(!option)
    check(placement.kind_ != placement_t::kind_t::shift &&
          placement.kept_ != placement_t::kept_t::keep && all_zero(placement.shift_));
  check((placement.kind_ == placement_t::kind_t::shift) ==
        (placement.kept_ == placement_t::kept_t::keep));
  for(auto const& track : placement.shift_)
    check(track.second <= max_time);
}

/// The first fragment of `first` whose track holds media: the one decide
/// must look at.
placement_fragment_t const* deciding(std::vector<placement_fragment_t> const& first,
                                     tail_t& tail)
{
  for(placement_fragment_t const& fragment : first)
  {
    std::optional<tail_track_t> const track = tail.track(fragment.track_id_);
    if(track && track->end_ != 0)
      return &fragment;
  }
  return nullptr;
}

bool stored_before(tail_t& tail, uint32_t track_id, uint64_t time)
{
  tail_t::spans_t const& stored = tail.stored(track_id);
  return !stored.empty() && stored.begin()->first < time;
}

// A new shift: every track moved on by the same time, rounded up to a
// tick of each, so that the deciding fragment starts at the latest end.
void check_new_shift(placement_t const& shifted, placement_fragment_t const& fragment,
                     tail_t& tail)
{
  std::vector<tail_track_t> const tracks = tail.tracks();
  tail_track_t const own = *tail.track(fragment.track_id_);
  tail_track_t latest = own;
  for(tail_track_t const& track : tracks)
  {
    check(ticks_of(shifted.shift_, track.track_id_) != 0);
    if(wide_t(track.end_) * latest.timescale_ > wide_t(latest.end_) * track.timescale_)
      latest = track;
  }
  signed_wide_t const placed = signed_wide_t(fragment.time_) +
                               ticks_of(shifted.shift_, fragment.track_id_) -
                               fragment.before_zero_;
  signed_wide_t const target = signed_wide_t(latest.end_) * own.timescale_;
  check(placed * latest.timescale_ >= target);
  check((placed - 1) * latest.timescale_ < target);
  for(tail_track_t const& a : tracks)
    for(tail_track_t const& b : tracks)
    {
      signed_wide_t const apart =
        signed_wide_t(ticks_of(shifted.shift_, a.track_id_)) * b.timescale_ -
        signed_wide_t(ticks_of(shifted.shift_, b.track_id_)) * a.timescale_;
      check(apart < signed_wide_t(std::max(a.timescale_, b.timescale_)) &&
            -apart < signed_wide_t(std::max(a.timescale_, b.timescale_)));
    }
}

// What the header promises of the deciding fragment when no shift is kept
// for its track.
void check_without_kept_shift(placement_t const& decided, placement_fragment_t const& fragment,
                              tail_track_t const& track, tail_t& tail, bool option)
{
  std::optional<bool> const conflict =
    tail.conflicts(track, fragment.time_, fragment.duration_, tail_t::bytes_of(fragment));
  if(!conflict)
    return;
  bool const same =
    tail.holds(track.track_id_, fragment.time_, fragment.duration_, tail_t::bytes_of(fragment));
  bool const from_first = option &&
                          tail.stored(track.track_id_).count(fragment.time_) != 0 &&
                          !stored_before(tail, track.track_id_, fragment.time_) &&
                          wide_t(track.end_) - fragment.time_ > wide_t(2) * fragment.duration_;
  bool const moved = decided.kind_ == placement_t::kind_t::shift ||
                     (decided.kind_ == placement_t::kind_t::refusal &&
                      decided.result_ == TROV_415);
  if(from_first)
    check(moved);
  else if(!*conflict)
  {
    check(decided.kind_ == (same ? placement_t::kind_t::retransmission
                                 : placement_t::kind_t::own_times));
    check(all_zero(decided.shift_) && decided.kept_ == placement_t::kept_t::unchanged);
  }
  else if(option)
    check(moved);
  else
    check(decided.kind_ == placement_t::kind_t::refusal && decided.result_ == TROV_409);
}

void check_decision(placement_t const& decided, std::vector<placement_fragment_t> const& first,
                    tail_t& tail, bool option, bool is_decided)
{
  check_common(decided, option);
  placement_fragment_t const* const fragment = deciding(first, tail);
  check(is_decided == (fragment != nullptr));
  if(fragment == nullptr)
  {
    check(decided.kind_ == placement_t::kind_t::own_times && all_zero(decided.shift_) &&
          decided.kept_ == placement_t::kept_t::unchanged);
    return;
  }
  tail_track_t const track = *tail.track(fragment->track_id_);
  if((track.stopped_ && !option) || fragment->time_ >= track.end_)
  {
    check(decided.kind_ == placement_t::kind_t::own_times && all_zero(decided.shift_));
    check(decided.kept_ == (tail.kept_.empty() ? placement_t::kept_t::unchanged
                                               : placement_t::kept_t::forget));
    return;
  }
  // Inside the stream, the session goes on (under its kept shift or at
  // its own times) or a new one begins: it is never over.
  check(decided.kept_ != placement_t::kept_t::forget);
  if(decided.kind_ == placement_t::kind_t::own_times ||
     decided.kind_ == placement_t::kind_t::retransmission)
    check(all_zero(decided.shift_) || decided.shift_ == tail.kept_);
  if(decided.kind_ == placement_t::kind_t::shift)
    check_new_shift(decided, *fragment, tail);
  if(ticks_of(tail.kept_, fragment->track_id_) == 0)
    check_without_kept_shift(decided, *fragment, track, tail, option);
}

void check_place(placement_t const& placed, std::map<uint32_t, uint64_t> const& before,
                 std::map<uint32_t, uint64_t> const& after, bool option)
{
  check_common(placed, option);
  if(placed.kind_ == placement_t::kind_t::refusal)
    return;
  check(placed.kind_ != placement_t::kind_t::retransmission);
  check(placed.shift_ == after);
  if(placed.kind_ == placement_t::kind_t::own_times)
  {
    check(placed.kept_ == placement_t::kept_t::unchanged && after == before);
    return;
  }
  bool grew = false;
  for(auto const& track : after)
  {
    check(track.second >= ticks_of(before, track.first));
    grew = grew || track.second > ticks_of(before, track.first);
  }
  check(grew);
}

/// The input's stream and the encoders that push to it.
class fuzz_stream_t
{
public:
  explicit fuzz_stream_t(uint8_t const* header)
    : option_((header[0] & 1) != 0), one_moof_((header[0] & 32) != 0)
  {
    timescale_[0] = video_timescales[(header[0] >> 1) & 3];
    timescale_[1] = audio_timescales[(header[0] >> 3) & 3];
    priming_ = uint64_t(header[1]) * timescale_[1] / 12000;
    durations(header[2]);
    tail_.announce(video, timescale_[0]);
    tail_.announce(audio, timescale_[1]);
    sessions_.push_back({0, {0, 0}, 0, {}});
  }

  void request(uint8_t const* bytes, std::size_t number)
  {
    uint8_t const action = bytes[0];
    std::size_t const count = 1 + (bytes[1] & 3);
    std::size_t const argument = bytes[1] >> 2;
    std::size_t first = begin(action & 7, argument, bytes[2], bytes[3]);
    session_t& session = sessions_[current_];
    std::string const other = (action & 16) != 0 ? "~" + std::to_string(number) : "";
    std::vector<moof_t> moofs;
    std::size_t const last = std::min(first + ((action & 7) == 3 ? 1 : count), max_index);
    for(std::size_t index = first; index < last; ++index)
      add_moofs(moofs, session, index, action, other);
    if((action & 7) != 2 && (action & 7) != 3)
      session.cursor = std::max(session.cursor, last);
    bool const taken = post(moofs);
    if(taken && (action & 8) != 0)
      tail_.stop();
  }

private:
  struct session_t
  {
    uint32_t generation = 0;
    uint64_t base[2] = {0, 0};
    std::size_t cursor = 0;
    std::vector<std::size_t> holes;
  };

  // Durations of about 2 s: 2 s of video at some frame rate give or take
  // a frame or two, audio frames of 1024 samples at 48 kHz.
  void durations(uint8_t seed)
  {
    uint32_t state = 0x9e3779b9u ^ seed;
    for(std::size_t i = 0; i != max_index; ++i)
    {
      state = state * 1103515245u + 12345u;
      static int const jitter_ms[4] = {-40, 0, 0, 40};
      uint64_t const video_ms = 2000 + jitter_ms[(state >> 16) & 3];
      uint64_t const frames = 93 + ((state >> 20) & 1);
      starts_[0][i + 1] = starts_[0][i] + video_ms * timescale_[0] / 1000;
      starts_[1][i + 1] = starts_[1][i] + frames * 1024 * timescale_[1] / 48000;
    }
  }

  // Where the request's fragments begin in its session, and which session.
  std::size_t begin(uint8_t action, std::size_t argument, uint8_t a, uint8_t b)
  {
    session_t* session = &sessions_[current_];
    switch(action)
    {
    case 1:
      for(std::size_t k = 0; k != 1 + argument % 4; ++k)
        if(session->holes.size() < max_holes)
          session->holes.push_back(session->cursor + k);
      session->cursor += 1 + argument % 4;
      return session->cursor;
    case 2:
      return session->cursor - std::min(session->cursor, 1 + argument % 8);
    case 3:
      if(!session->holes.empty())
      {
        std::size_t const at = argument % session->holes.size();
        std::size_t const late = session->holes[at];
        session->holes.erase(session->holes.begin() + at);
        return late;
      }
      return session->cursor;
    case 4:
      // From zero, its audio some tenths of a second after its video.
      return start({0, uint64_t(a % 64) * timescale_[1] / 10});
    case 5:
    {
      // A take-over at about the stream's end, some half milliseconds
      // either side of it.
      uint64_t const end = tail_.row(video).end_;
      uint64_t const seconds_end = end / timescale_[0];
      uint64_t const audio_end =
        seconds_end * timescale_[1] +
        (end % timescale_[0]) * timescale_[1] / timescale_[0];
      return start({end + uint64_t(int64_t(int8_t(a)) * timescale_[0] / 2000),
                    audio_end + uint64_t(int64_t(int8_t(b)) * timescale_[1] / 2000)});
    }
    case 6:
    {
      // The wall clock, or times near the top of the signed range: in the
      // same seconds for both tracks, or each near the top of its own
      // ticks (a careless encoder).
      uint64_t const back = uint64_t(1 + b % 32) * 2;
      if((a & 1) == 0)
      {
        uint64_t const seconds = 1798761600 + b;
        return start({seconds * timescale_[0], seconds * timescale_[1]});
      }
      if((a & 2) == 0)
      {
        uint64_t const seconds =
          max_time / std::max(timescale_[0], timescale_[1]) - back;
        return start({seconds * timescale_[0], seconds * timescale_[1]});
      }
      return start({max_time - back * timescale_[0], max_time - back * timescale_[1]});
    }
    case 7:
    {
      // An earlier encoder again, from its start or where it stopped.
      current_ = argument % sessions_.size();
      session = &sessions_[current_];
      if((a & 1) != 0)
        session->cursor = 0;
      return session->cursor;
    }
    default:
      return session->cursor;
    }
  }

  std::size_t start(std::array<uint64_t, 2> const& base)
  {
    session_t session;
    session.generation = uint32_t(sessions_.size());
    session.base[0] = base[0];
    session.base[1] = base[1];
    sessions_.push_back(session);
    current_ = sessions_.size() - 1;
    return 0;
  }

  sent_t traf(session_t const& session, std::size_t track, std::size_t index) const
  {
    sent_t sent;
    sent.track_id = track == 0 ? video : audio;
    sent.time = session.base[track] + starts_[track][index];
    sent.duration = starts_[track][index + 1] - starts_[track][index];
    if(track == 1 && index == 0)
    {
      // The encoder dates its first audio before its start by the priming.
      sent.time -= priming_;
      sent.duration += priming_;
    }
    return sent;
  }

  void add_moofs(std::vector<moof_t>& moofs, session_t const& session, std::size_t index,
                 uint8_t action, std::string const& other) const
  {
    std::vector<std::size_t> tracks;
    if((action & 32) != 0)
      tracks.push_back((action >> 6) & 1);
    else if((action & 128) != 0)
      tracks = {1, 0};
    else
      tracks = {0, 1};
    // An encoder near the top of the range stops there: its times from
    // 2^63 up would read as before 0.
    tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                                [&](std::size_t track) {
                                  return wide_t(session.base[track]) + starts_[track][index] >
                                         max_time;
                                }),
                 tracks.end());
    if(tracks.empty())
      return;
    std::string const name =
      "g" + std::to_string(session.generation) + "/" + std::to_string(index) + other;
    if(one_moof_)
    {
      moof_t moof;
      for(std::size_t track : tracks)
        moof.trafs.push_back(traf(session, track, index));
      moof.mdat = name;
      moofs.push_back(moof);
      return;
    }
    for(std::size_t track : tracks)
      moofs.push_back({(track == 0 ? "v" : "a") + name, {traf(session, track, index)}});
  }

  void apply(placement_t const& placement)
  {
    if(placement.kept_ == placement_t::kept_t::keep)
      tail_.kept_ = placement.shift_;
    else if(placement.kept_ == placement_t::kept_t::forget)
      tail_.kept_.clear();
  }

  /// Places the moof under the request's shift, round after round as the
  /// stream does; false when refused.
  bool place(encoder_placement_t& placement, moof_t const& moof,
             std::vector<placement_fragment_t>& moved)
  {
    for(std::size_t round = 0;; ++round)
    {
      check(round <= moof.trafs.size() + 1);
      std::map<uint32_t, uint64_t> const before = placement.shift();
      moved = read(moof, before);
      placement_t const placed = placement.place(moved, tail_);
      check_place(placed, before, placement.shift(), option_);
      if(placed.kind_ == placement_t::kind_t::refusal)
        return false;
      apply(placed);
      if(placed.kind_ != placement_t::kind_t::shift)
        return true;
    }
  }

  /// The deciding fragment of a request that made a new shift: its own
  /// time (before 0 for a primed one) and its track's timescale.
  struct shifted_from_t
  {
    signed_wide_t time = 0;
    uint32_t timescale = 0;
  };

  // Stores the moof's fragments at their placed times; false when the
  // store refuses one.
  bool store(moof_t const& moof, std::vector<placement_fragment_t> const& moved,
             std::map<uint32_t, uint64_t> const& shift,
             std::optional<shifted_from_t> const& shifted_from,
             std::optional<std::size_t> retransmitted)
  {
    for(std::size_t i = 0; i != moved.size(); ++i)
    {
      placement_fragment_t const& fragment = moved[i];
      uint64_t const ticks = ticks_of(shift, fragment.track_id_);
      // A shift moves a time forward and keeps it in the signed range: a
      // time that it would carry past the range must not be stored, as 0
      // or anywhere.
      signed_wide_t const own = signed_wide_t(int64_t(moof.trafs[i].time));
      bool const beyond = ticks != 0 && own + ticks > signed_wide_t(max_time);
      tail_track_t const track = tail_.row(fragment.track_id_);
      std::size_t const before = tail_.stored(fragment.track_id_).size();
      try
      {
        tail_.store(fragment, option_);
      }
      catch(exception const&)
      {
        return false;
      }
      check(!beyond);
      if(retransmitted && *retransmitted == i)
        check(tail_.stored(fragment.track_id_).size() == before);
      // A new shift puts what the encoder dated from its deciding fragment
      // on at or after each track's end. Not what it dated before (audio
      // sent first that began seconds after its video): in moofs of their
      // own, the other tracks' times are not known yet when the shift is
      // made, and a later correction could only set a track apart from
      // the others for the rest of the session, or strand what is placed
      // already; so such a track may land into a hole of the session
      // before.
      if(shifted_from && track.end_ != 0 &&
         own * shifted_from->timescale >= shifted_from->time * track.timescale_)
        check(wide_t(fragment.time_) + tolerance(track) >= track.end_);
    }
    return true;
  }

  bool post(std::vector<moof_t> const& moofs)
  {
    placement_options_t options;
    options.restart_on_encoder_reconnect_ = option_;
    encoder_placement_t placement("cam", options);
    std::optional<shifted_from_t> shifted_from;
    for(moof_t const& moof : moofs)
    {
      std::optional<std::size_t> retransmitted;
      if(!placement.decided())
      {
        std::vector<placement_fragment_t> const first = read(moof, {});
        placement_t const decided = placement.decide(first, tail_);
        check_decision(decided, first, tail_, option_, placement.decided());
        if(decided.kind_ == placement_t::kind_t::refusal)
          return false;
        apply(decided);
        if(decided.kind_ == placement_t::kind_t::shift)
        {
          placement_fragment_t const& from = *deciding(first, tail_);
          shifted_from = shifted_from_t{signed_wide_t(from.time_) - from.before_zero_,
                                        tail_.row(from.track_id_).timescale_};
        }
        if(decided.kind_ == placement_t::kind_t::retransmission)
          retransmitted = std::size_t(deciding(first, tail_) - first.data());
      }
      std::vector<placement_fragment_t> moved;
      if(!place(placement, moof, moved))
        return false;
      if(!store(moof, moved, placement.shift(), shifted_from, retransmitted))
        return false;
    }
    return true;
  }

  bool const option_;
  bool const one_moof_;
  uint32_t timescale_[2] = {0, 0};
  uint64_t priming_ = 0;
  uint64_t starts_[2][max_index + 1] = {};
  tail_t tail_;
  std::vector<session_t> sessions_;
  std::size_t current_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size < 4)
    return 0;
  fuzz_stream_t stream(data);
  std::size_t requests = 0;
  for(std::size_t at = 4; at + 4 <= size && requests != max_requests; at += 4, ++requests)
    guarded([&] { stream.request(data + at, requests); });
  return 0;
}
