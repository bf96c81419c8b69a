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

/// The stretches of `arrivals` (ordered by time): a new one where the
/// media times leave a hole, or the wall time of arrival jumps later, by
/// encoder_break_us or more. A stretch's anchor is the latest that any of
/// its fragments shows (none is announced before it was stored); a fragment
/// without an arrival time counts as `fallback_anchor`. Empty without
/// arrivals.
std::vector<live_stretch_t> find_live_stretches(std::vector<fragment_arrival_t> const& arrivals,
                                                uint32_t timescale, int64_t fallback_anchor);

/// The stretches of one audio or video track.
struct track_stretches_t
{
  std::string track_name_;
  uint32_t timescale_ = 1;
  std::vector<live_stretch_t> stretches_;
};

/// Where the encoders of a presentation took over from each other: only
/// where every audio and video track shows it (within encoder_break_us of
/// the first track's), so that all tracks cut into the same stretches.
struct encoder_cuts_t
{
  /// One per stretch: the latest anchor among the tracks.
  std::vector<int64_t> anchors_;
  /// Per track name: where stretch 1, 2, ... begins, in its ticks.
  std::vector<std::pair<std::string, std::vector<uint64_t>>> cuts_;
  /// Where they begin in the first track's ticks, for the other tracks.
  std::vector<uint64_t> reference_cuts_;
  uint32_t reference_timescale_ = 1;

  /// The cuts of `track_name` in its `timescale`.
  std::vector<uint64_t> get_cuts(std::string const& track_name, uint32_t timescale) const;
};

encoder_cuts_t find_encoder_cuts(std::vector<track_stretches_t> const& tracks);

/// The timelines cut where `cuts` says (one more timeline per cut, even an
/// empty one, marked new_encoder_), each with the anchor of its stretch.
/// Timelines that were apart stay apart.
fragment_timelines_t cut_at_encoders(fragment_timelines_t const& timelines,
                                     std::vector<uint64_t> const& cuts,
                                     std::vector<int64_t> const& anchors);

} // namespace trov

#endif
