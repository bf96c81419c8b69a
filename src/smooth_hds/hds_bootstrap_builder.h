#ifndef QUILLON_SMOOTH_HDS_HDS_BOOTSTRAP_BUILDER_H
#define QUILLON_SMOOTH_HDS_HDS_BOOTSTRAP_BUILDER_H

// The HDS bootstrap of a track: its fragment timelines (already in the HDS
// timescale, milliseconds) as one segment-run table and one fragment-run
// table. Fragment numbers are 1-based and continue across timelines from
// the first timeline's first sequence number.

#include "mp4/fragment_timeline.h"
#include "mp4/hds_bootstrap.h"

#include <cstdint>

namespace trov {

/// The bootstrap of `timelines`: timescale of the first timeline, `live`
/// as given; version the number of the last fragment described (0 without
/// fragments); current media time the start (live) or the end (not live)
/// of the last fragment; the end-of-presentation marker when not live or
/// when `ended` says a live presentation has finished. Empty when the last
/// timeline has no runs. An empty list fails the check
/// "!fragment_timelines.empty()" (TROV_500).
abst_t abst_create(fragment_timelines_t const& fragment_timelines, bool live,
                   bool ended);

/// Appends the entries of `timelines` to both tables, every timestamp less
/// `offset`, and returns the number of the last fragment described (the
/// first timeline's first sequence number plus the fragment numbers
/// counted). Gaps (runs of duration 0) and jumps in time become
/// zero-duration entries with discontinuity indicator 1 (numbering), 2
/// (timestamps) or 3 (both). No timelines: 0 and nothing appended. A first
/// timeline without runs fails "!times_.empty()"; a duration, a fragment
/// number or a time that the tables cannot hold fails with TROV_500 naming
/// the field, never a wrapped value.
uint32_t fill_run_tables(asrt_t& asrt, afrt_t& afrt,
                         fragment_timelines_t const& timelines,
                         uint64_t offset);

} // namespace trov

#endif
