#ifndef QUILLON_MANIFEST_SPLICE_POINTS_H
#define QUILLON_MANIFEST_SPLICE_POINTS_H

// Operations over fragment timelines for live presentations and the
// writers that merge stretches: placing splice points on the fragment grid,
// cutting timelines at them, renumbering on a fixed-duration grid, and
// finding the fragment of an MPD segment request by number or by time.

#include "core/mp4_types.h"
#include "mp4/fragment_timeline.h"

#include <cstdint>
#include <vector>

namespace trov {

/// Moves each splice point that lies inside a fragment up to the next
/// multiple of `step` ticks counted from that fragment's start.
void align_splice_points(fragment_timeline_t const& fragment_timeline,
                         std::vector<uint64_t>& splice_points, uint32_t step);

/// The fragments of every timeline appended to a copy of the first (all in
/// one timescale); an empty list gives an empty timeline of timescale 1.
fragment_timeline_t merge_fragment_timelines(
  std::vector<fragment_timeline_t> const& timelines);

/// The timeline with exactly one fragment per number of the grid of
/// `fragment_duration` seconds: a fragment belongs to the slot that holds
/// its middle, the fragments of one slot are folded, empty slots become
/// fragments of duration 0.
fragment_timeline_t resample_fragment_timeline(
  fragment_timeline_t const& timeline, frac32_t const& fragment_duration);

/// The timeline with the boundary nearest to each splice point moved onto
/// it; a splice point less than 8 seconds before the first or after the
/// last boundary drops that end's fragment.
fragment_timeline_t split_fragment_timeline(
  fragment_timeline_t const& timeline,
  std::vector<uint64_t> const& splice_points);

/// The timeline cut into pieces before the first fragment that starts at or
/// after each of `times`.
fragment_timelines_t split_fragment_timeline_at_times(
  fragment_timeline_t const& timeline, std::vector<uint64_t> const& times);

/// A lookup of MPD segment requests over a list of timelines that share a
/// timescale. It refers to the list, which must outlive it.
struct mpd_times_t
{
  /// A fragment: timeline, run within it and fragment within the run. The
  /// end position has timeline_ equal to the number of timelines.
  struct const_iterator
  {
    fragment_timelines_t const* timelines_ = nullptr;
    uint64_t timeline_ = 0;
    uint64_t run_ = 0;
    uint32_t index_ = 0;

    fragment_run_t const& run() const;
    /// The fragment's start and duration.
    uint64_t start() const;
    uint64_t duration() const;
    /// The fragment's number in the track's numbering.
    uint64_t sequence_number() const;
    /// The next fragment (or the end position).
    const_iterator& operator++();

    bool operator==(const_iterator const& other) const;
    bool operator!=(const_iterator const& other) const
    {
      return !(*this == other);
    }
  };

  explicit mpd_times_t(fragment_timelines_t const& timelines);

  const_iterator begin() const;
  const_iterator end() const;

  /// The fragment of sequence number n, or end().
  const_iterator find_by_index(uint64_t n) const;

  /// The fragment that starts exactly at `time` in `timescale` (the last of
  /// several that start there), or end(). The timelines' timescale is the
  /// first timeline's.
  const_iterator find_by_time(uint64_t time, uint32_t timescale) const;

  /// `position` moved past the following fragments that start at the same
  /// time.
  const_iterator skip_contiguous(const_iterator position,
                                 const_iterator end) const;

  fragment_timelines_t const& timelines_;
  uint64_t size_ = 0;
};

} // namespace trov

#endif
