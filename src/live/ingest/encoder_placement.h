#ifndef QUILLON_LIVE_INGEST_ENCODER_PLACEMENT_H
#define QUILLON_LIVE_INGEST_ENCODER_PLACEMENT_H

// Where the fragments of an encoder that comes back to a stream holding
// media go: at their own times (past the stream's end, into a hole, or a
// retransmission taken once), under the shift of the encoder session in
// progress, or — for a new session counting from zero again — moved on
// past what is stored by a new shift; or refused. A decision over a view
// of the stored tail, reading and writing nothing itself.

#include "core/mp4_exception.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace trov {

/// One track's fragment of a request, in the encoder's times.
struct placement_fragment_t
{
  uint32_t track_id_ = 0;
  uint64_t time_ = 0;
  uint64_t duration_ = 0;
  /// How far before 0 the encoder dated it (a primed first fragment,
  /// taken from 0).
  uint64_t before_zero_ = 0;
  /// Its mdat: compared with the stored one by the view.
  uint8_t const* mdat_first_ = nullptr;
  uint8_t const* mdat_last_ = nullptr;
};

struct placement_options_t
{
  bool restart_on_encoder_reconnect_ = false;
};

/// A stored fragment of a track (times in its timescale).
struct tail_span_t
{
  uint64_t time_ = 0;
  uint64_t duration_ = 0;
};

/// A track of the stream as stored: its timescale, the end of its stored
/// media (0 when it holds none) and whether the encoder ended it.
struct tail_track_t
{
  uint32_t track_id_ = 0;
  uint32_t timescale_ = 0;
  uint64_t end_ = 0;
  bool stopped_ = false;
};

/// What the placement reads of the stream's stored tail.
class stored_tail_i
{
public:
  virtual ~stored_tail_i() = default;
  /// Track `track_id` of the stream; none when it was never announced.
  virtual std::optional<tail_track_t> track(uint32_t track_id) = 0;
  /// Every track of the stream.
  virtual std::vector<tail_track_t> tracks() = 0;
  /// The stored fragment of `track_id` that starts last at or before `time`.
  virtual std::optional<tail_span_t> covering(uint32_t track_id, uint64_t time) = 0;
  /// The time of the first stored fragment of `track_id` after `time`.
  virtual std::optional<uint64_t> next_after(uint32_t track_id, uint64_t time) = 0;
  /// Whether the stored fragment of `track_id` at `time` holds exactly the
  /// mdat bytes of `fragment`.
  virtual bool same_mdat(uint32_t track_id, uint64_t time,
                         placement_fragment_t const& fragment) = 0;
  /// The shift the stream keeps for its encoder session in progress, in
  /// ticks per track; empty when it keeps none.
  virtual std::map<uint32_t, uint64_t> kept_shift() = 0;
};

/// What becomes of a request's fragments, and of the kept shift.
struct placement_t
{
  enum class kind_t
  {
    /// At the times the fragments carry, moved by `shift_` (none, or the
    /// session's kept shift).
    own_times,
    /// The fragment is stored already, byte for byte, at its time (moved
    /// by `shift_`): taken, not stored twice.
    retransmission,
    /// A new encoder session (or its shift grown past an overlap): every
    /// track moved on by `shift_`.
    shift,
    /// Refused with `result_` and `text_`; nothing of it is stored.
    refusal,
  };
  enum class kept_t
  {
    unchanged,
    /// `shift_` is the session's shift from now on.
    keep,
    /// The session is over: the stream keeps no shift.
    forget,
  };
  kind_t kind_ = kind_t::own_times;
  kept_t kept_ = kept_t::unchanged;
  /// Ticks added to the times of each track (a track not named: 0).
  std::map<uint32_t, uint64_t> shift_;
  trov_result result_ = TROV_OK;
  std::string text_;
  /// What to log at warn, when the decision is worth it.
  std::string warning_;
};

/// The placement of one request's fragments in one stream.
class encoder_placement_t
{
public:
  encoder_placement_t(std::string const& stream_name, placement_options_t const& options);

  /// Once the request's first fragments (those of its first moof) meet a
  /// track holding media: where the request's times go.
  /// - Past its track's end a fragment keeps its own time, and a session's
  ///   kept shift is forgotten (an encoder that went on, or one stamping
  ///   the wall clock).
  /// - Under the session's kept shift: past the end the session goes on
  ///   (unless it would leave a hole there while its own time fits a hole
  ///   of what is stored); into a hole, or onto the same bytes, a late or
  ///   repeated fragment of that session.
  /// - At its own time, into a hole of its track or onto the same bytes (a
  ///   late upload, a retransmission): taken there, the kept shift kept.
  /// - With restart_on_encoder_reconnect, a request that begins at the
  ///   very first fragment its track holds while the stream holds more
  ///   than two of its fragments beyond: a playout started again from its
  ///   beginning, a new session even with the same bytes.
  /// - Anything else (other bytes at a stored time, an overlap) is a
  ///   restarted encoder: refused without the option (TROV_409), else a
  ///   new shift that puts it at the latest end of the stream's tracks.
  /// - A shift that would carry a time of `first` past the signed range:
  ///   refused (TROV_415).
  placement_t decide(std::vector<placement_fragment_t> const& first, stored_tail_i& tail);

  /// Whether decide found a track holding media.
  bool decided() const { return decided_; }
  /// The ticks the request's times are moved by.
  std::map<uint32_t, uint64_t> const& shift() const { return shift_; }

  /// Every moof of the request, its times moved by shift(): own_times
  /// when no traf overlaps a stored fragment of its track (its tracks are
  /// then placed). A time that the shift carried past the signed range is
  /// refused (TROV_415). An overlap is refused (TROV_409), unless the
  /// request is a moved encoder session's with the option (and its first
  /// moof was no retransmission): then the shift of that
  /// track, and of those not placed yet, grows so that it starts at its
  /// track's end (kind shift, to be kept); the caller moves the moof again
  /// and asks again.
  placement_t place(std::vector<placement_fragment_t> const& moved, stored_tail_i& tail);

private:
  enum class meets_t { nothing, same, conflict };
  placement_t decide_at(stored_tail_i& tail, tail_track_t const& track,
                        placement_fragment_t const& fragment);
  /// Under the kept shift, `fragment` lands at `placed`: the session's
  /// placement there, or none when it is not the session's.
  std::optional<placement_t> in_kept_session(stored_tail_i& tail, tail_track_t const& track,
                                             placement_fragment_t const& fragment,
                                             uint64_t placed, std::string const& what);
  meets_t meets(stored_tail_i& tail, tail_track_t const& track, uint64_t time,
                placement_fragment_t const& fragment) const;
  bool from_first_stored(stored_tail_i& tail, tail_track_t const& track,
                         placement_fragment_t const& fragment, uint64_t placed) const;
  placement_t restart(stored_tail_i& tail, tail_track_t const& track,
                      placement_fragment_t const& fragment, std::string const& what);
  placement_t late_at_own_time();
  /// Whether a time of `first` moved by shift() would pass the stored range.
  bool beyond_range(std::vector<placement_fragment_t> const& first) const;
  placement_t beyond_range_refusal();
  placement_t under_shift(placement_t::kind_t kind, placement_t::kept_t kept) const;
  /// The shift of every track not placed yet moved on by (numerator /
  /// denominator) seconds, rounded up; false (nothing changed) when a
  /// shift would pass the stored range (the times it moves are checked
  /// where they are known).
  bool shift_tracks(std::vector<tail_track_t> const& tracks, unsigned __int128 numerator,
                    uint64_t denominator);

  std::string stream_name_;
  placement_options_t options_;
  bool decided_ = false;
  /// The request moves an encoder session's times (its shift may grow).
  bool moving_ = false;
  std::size_t rounds_ = 0;
  std::map<uint32_t, uint64_t> shift_;
  std::set<uint32_t> placed_tracks_;
};

} // namespace trov

#endif
