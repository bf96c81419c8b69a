#ifndef QUILLON_LIVE_PUBPOINT_ARRIVAL_H
#define QUILLON_LIVE_PUBPOINT_ARRIVAL_H

// When the fragments of a live track arrived, and the stretches that tells
// apart: an encoder pushes in real time, so a fragment's media time and the
// wall time it was stored keep one distance (the anchor: the wall time of
// media time 0) for as long as that encoder pushes. A hole in the media
// times or a jump of that distance is a new encoder: one that stamps the
// wall clock leaves a hole, one that stamps from zero is moved on after
// what is stored and so leaves the jump. DASH players need both anchored
// to the wall clock and a new Period where an encoder took over.

#include "core/mp4_types.h"
#include "io/db.h"
#include "mp4/fragment_timeline.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trov {

/// One stored fragment of a track: its times in the track's timescale and
/// when it was stored (microseconds since 1970; 0 unknown, as in databases
/// from before arrivals were recorded).
struct fragment_arrival_t
{
  uint64_t time_ = 0;
  uint64_t duration_ = 0;
  int64_t stored_at_ = 0;
  /// Ingest marked it as the first of an encoder's push.
  bool session_start_ = false;
};

/// The fragments of the streams of `track_name` that end after `begin` and
/// not after `end` (UINT64_MAX: open), in time order, one per time.
std::vector<fragment_arrival_t> select_fragment_arrivals(db_t& db,
                                                         std::string const& track_name,
                                                         uint32_t timescale, uint64_t begin,
                                                         uint64_t end);

/// Fragments of one encoder's push: from `start_` (track ticks) on, each
/// stored at about `anchor_` microseconds since 1970 plus its end time. The
/// anchor is 0 when the media times are themselves wall-clock times, or
/// when nothing tells when the fragments arrived.
struct live_stretch_t
{
  uint64_t start_ = 0;
  int64_t anchor_ = 0;
};

/// Holes and jumps shorter than this are an encoder's jitter, a lost
/// fragment or a slow request, not a new encoder.
constexpr int64_t encoder_break_us = 3000000;

/// How much later than its video a new encoder's audio may begin (one that
/// waits for its sound card or a remote feed).
constexpr int64_t encoder_track_lag_us = 10000000;

/// The stretches of `arrivals` (ordered by time): a new one where ingest
/// marked a push's first fragment, or where the media times leave a hole,
/// or the wall time of arrival jumps later, by encoder_break_us or more. A
/// stretch's anchor is the one its first fragment shows, so that it stays
/// what it was when the stretch was first listed; a fragment without an
/// arrival time counts as `fallback_anchor`. Empty without arrivals.
std::vector<live_stretch_t> find_live_stretches(std::vector<fragment_arrival_t> const& arrivals,
                                                uint32_t timescale, int64_t fallback_anchor);

/// The stretches of one audio or video track, and where its last stored
/// fragment ends (track ticks; 0 when nothing is stored).
struct track_stretches_t
{
  std::string track_name_;
  uint32_t timescale_ = 1;
  std::vector<live_stretch_t> stretches_;
  uint64_t end_ = 0;
  /// The first stretch begins where its push began (else only where the
  /// fragments read begin), and that push was the point's first.
  bool first_known_ = false;
  bool first_of_point_ = false;
};

/// The first stored fragment of `track_name`, none when nothing is stored.
optional<fragment_arrival_t> select_first_fragment(db_t& db, std::string const& track_name);

/// The stretches of `track_name` in `arrivals` (its fragments read for a
/// window), the first taken back to where its push began however long ago:
/// the track's `first` stored fragment, or the newest one that ingest
/// marked as a push's first at or before the first read. Without marks
/// (databases from before them) the first stretch begins with the first
/// fragment read.
track_stretches_t find_track_stretches(db_t& db, std::string const& track_name,
                                       uint32_t timescale,
                                       std::vector<fragment_arrival_t> const& arrivals,
                                       optional<fragment_arrival_t> const& first,
                                       int64_t fallback_anchor);

/// The newest stored fragment of `track_name` that begins before `time`.
optional<fragment_arrival_t> select_fragment_before(db_t& db, std::string const& track_name,
                                                    uint64_t time);

/// When media time 0 of the point's first push was live, by the `first`
/// fragment stored of a track (0 for wall-clock times); none when nothing
/// is stored or nothing tells when it arrived.
optional<int64_t> get_point_anchor(optional<fragment_arrival_t> const& first,
                                   uint32_t timescale);

/// Where the encoders of a presentation took over from each other: where
/// the first track (the video) begins a stretch and every other audio and
/// video track begins one too, from encoder_break_us before it to
/// encoder_track_lag_us after it and before the first track's next one: an
/// encoder may start its audio seconds after its video, and all tracks
/// must cut into the same stretches. A take-over is decided once nothing
/// stored later can change it: a track's stretch is its part of it once the
/// first track has gone on encoder_break_us past that stretch's start; a
/// track has no part in it once it stored media past the lag, or the lag
/// has passed on the wall clock (`now_us`, microseconds since 1970) since
/// the take-over was live. Until then the take-over is pending: nothing
/// from it on is listed, so that the new encoder's media is listed once,
/// in its own stretch, rather than in the one before and then moved.
struct encoder_cuts_t
{
  /// One per stretch: the latest anchor among the tracks.
  std::vector<int64_t> anchors_;
  /// Per track name: where stretch 1, 2, ... begins, in its ticks.
  std::vector<std::pair<std::string, std::vector<uint64_t>>> cuts_;
  /// Where they begin in the first track's ticks, for the other tracks.
  std::vector<uint64_t> reference_cuts_;
  uint32_t reference_timescale_ = 1;
  /// Where a pending take-over begins, in the first track's ticks
  /// (UINT64_MAX: none).
  uint64_t pending_ = UINT64_MAX;
  /// Per track name: where its first stretch began, when known.
  std::vector<std::pair<std::string, uint64_t>> first_starts_;
  /// The first stretch is the point's first push.
  bool first_of_point_ = false;

  /// The cuts of `track_name` in its `timescale`.
  std::vector<uint64_t> get_cuts(std::string const& track_name, uint32_t timescale) const;
  /// Where the listing of a track in `timescale` ends for a pending
  /// take-over (UINT64_MAX: it does not).
  uint64_t get_pending(uint32_t timescale) const;
  /// Where the first stretch of `track_name` began, in its `timescale`
  /// (UINT64_MAX: not known).
  uint64_t get_first_start(std::string const& track_name, uint32_t timescale) const;
};

/// `growing`: more may still be stored (else no take-over is pending: a
/// track that never began it shows none).
encoder_cuts_t find_encoder_cuts(std::vector<track_stretches_t> const& tracks, bool growing,
                                 int64_t now_us);

/// The timelines cut where `cuts` says (one more timeline per cut, even an
/// empty one, marked new_encoder_), each with the anchor of its stretch
/// and where its push began (the first: `first_start`, UINT64_MAX if not
/// known; marked first_session_ when `first_of_point`). Timelines that
/// were apart stay apart.
fragment_timelines_t cut_at_encoders(fragment_timelines_t const& timelines,
                                     std::vector<uint64_t> const& cuts,
                                     std::vector<int64_t> const& anchors,
                                     uint64_t first_start = UINT64_MAX,
                                     bool first_of_point = false);

} // namespace trov

#endif
