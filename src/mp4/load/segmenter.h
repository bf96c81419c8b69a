#ifndef QUILLON_MP4_LOAD_SEGMENTER_H
#define QUILLON_MP4_LOAD_SEGMENTER_H

// Where the media segments of a presentation begin and end, so that every
// request (manifest, segment, whole file) cuts the same way: on the sync
// samples that every video track shares, split into periods at splice
// points and snapped to a target segment duration.

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

using sample_tables_t = std::vector<std::shared_ptr<sample_table_t>>;
using segment_times_t = std::vector<uint64_t>;

/// A WebVTT or TTML track, which can be cut at any time. A TTML track must
/// carry the no-timing kind (its samples then hold no times that a cut
/// would break).
bool exactly_spliceable(trak_t const& trak);

/// From the base media decode time, the start of every sample (or of every
/// sync sample), then the end of the last sample. Times that repeat (after
/// samples of duration 0) are listed once: they would make empty segments.
segment_times_t get_times(fragment_samples_t const& fragment_samples,
                          bool sync_only);

/// The segment boundaries that every track can be cut at, in a common
/// timescale (returned in `timescale`, which comes in as 1); see the
/// segmenter's constructor.
segment_times_t convert_timescale(mp4_process_context_t const& context,
                                  sample_tables_t const& tracks,
                                  uint32_t& timescale, bool align,
                                  frac32_t const& target_duration);

/// `times` split into periods at the splice points: each splice point moves
/// up to the next boundary, neighbouring periods share their boundary.
std::vector<segment_times_t> splice_times(
  segment_times_t const& times, std::vector<uint64_t> const& splice_points);

/// The first boundary at or after each multiple of `target_duration`
/// seconds (at `timescale`), with a short first or last segment joined to
/// its neighbour when that makes no segment longer than the longest.
segment_times_t merge_target_duration(segment_times_t const& times,
                                      uint32_t timescale,
                                      frac32_t const& target_duration);

/// One boundary list of periods that share their end and start times.
segment_times_t flatten_segment_times(
  std::vector<segment_times_t> const& periods);

class segmenter_t
{
public:
  /// Over loaded tracks: the boundaries are the sync samples shared by the
  /// tracks that have both sync and non-sync samples when `align` is set,
  /// otherwise the samples (or, for subtitle tracks only with a target
  /// duration, a grid) of the first track; the last reaches the end of the
  /// longest track.
  segmenter_t(mp4_process_context_t const& context, sample_tables_t tracks,
              bool align, frac32_t const& target_duration);

  /// Over one track of a stored file: the fragments the file already has,
  /// or, for a subtitle track with a target duration, a grid over the
  /// track's span; in the track's media timescale.
  segmenter_t(mp4_process_context_t const& context,
              stored_track_index_t const& index, trak_t const& trak,
              frac32_t const& target_duration);

  /// Takes the splice points (in this segmenter's timescale). Tracks that
  /// can be cut anywhere also get them as boundaries; a splice point on an
  /// existing boundary adds none, so no segment is empty.
  void update_times(std::vector<uint64_t> splice_points);

  /// The boundaries split into periods at the splice points, each merged to
  /// `target_duration` when its numerator is not 0. Subtitle-only track
  /// lists first get their samples cut at every boundary.
  std::vector<segment_times_t> get_periods(frac32_t const& target_duration);

  uint32_t get_timescale() const { return timescale_; }
  bool is_exactly_spliceable() const { return exactly_spliceable_; }
  segment_times_t const& get_boundaries() const { return times_; }
  std::vector<uint64_t> const& get_splice_points() const { return splice_points_; }

private:
  mp4_process_context_t const& context_;
  sample_tables_t tracks_;
  uint32_t timescale_;
  bool exactly_spliceable_;
  segment_times_t times_;
  std::vector<uint64_t> splice_points_;
};

} // namespace trov

#endif
