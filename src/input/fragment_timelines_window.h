#ifndef QUILLON_INPUT_FRAGMENT_TIMELINES_WINDOW_H
#define QUILLON_INPUT_FRAGMENT_TIMELINES_WINDOW_H

// The fragments of a stored track that a client manifest lists for a time
// window: from the boundary lists the MP4 backend cuts by (one per period),
// so that every listed start and fragment number is one the backend serves.

#include "mp4/fragment_timeline.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/load/segmenter.h"

#include <cstdint>
#include <vector>

namespace trov {

/// Plain presentation time. For every period, the fragments from the one
/// holding the window's begin (the first start at or after it when the
/// begin lies after the period's last start: nothing then) up to those
/// starting before the end (UINT64_MAX: open). Fragment numbers count on
/// across periods; empty periods give no timeline.
fragment_timelines_t timelines_in_window(std::vector<segment_times_t> const& periods,
                                         time_span_t window, uint32_t timescale);

/// The presentation repeated without end from time 0 (1970-01-01 on the
/// wall clock), every `loop` ticks: the fragments starting in [begin, end),
/// times shifted by the whole repeats before them and numbered on across
/// repeats; the last fragment lasts up to the end of its pass. A loop of 0
/// fails with "composition_end_time", a track without fragments or one
/// that ends after `loop` with "last != nullptr", a period without
/// boundaries with "times.size() >= 1" (all TROV_500).
fragment_timelines_t vod2live(std::vector<segment_times_t> const& periods,
                              uint64_t loop, time_span_t window, uint32_t timescale);

} // namespace trov

#endif
