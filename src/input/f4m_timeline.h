#ifndef QUILLON_INPUT_F4M_TIMELINE_H
#define QUILLON_INPUT_F4M_TIMELINE_H

// The fragments of an HDS bootstrap as a fragment timeline: one run per
// fragment-run entry with a duration, from a first fragment number on.

#include "mp4/fragment_timeline.h"
#include "mp4/hds_bootstrap.h"

#include <cstdint>

struct mp4_process_context_t;

namespace trov {

/// Appends to `timeline` (whose timescale the caller has set) the fragments
/// of `abst` from fragment number `first` on, at most `limit` of them (0: no
/// limit), and sets its first sequence number to `first` - 1 (0 for a
/// `first` of 0). Runs are never merged; a gap between runs is logged at
/// debug level as a discontinuity. A fragment-run table of another
/// timescale, times past 64 bits and more than 1 048 576 fragments fail
/// with TROV_415.
void create_timeline_from_abst(mp4_process_context_t& context, abst_t const& abst,
                               fragment_timeline_t& timeline, uint32_t first,
                               uint32_t limit);

} // namespace trov

#endif
