#ifndef QUILLON_MP4_LOAD_TIMESPAN_CONVERT_H
#define QUILLON_MP4_LOAD_TIMESPAN_CONVERT_H

// Bringing a requested time span into a track's timescale, so that the
// samples a backend loads cover at least what was asked for.

#include "mp4/load/fragment_boundaries.h"

#include <cstdint>

namespace trov {

/// `timespan` (end exclusive) from `src_timescale` to `dst_timescale`: each
/// finite end becomes the first tick of the target timescale that does not
/// begin before it (the ceiling); UINT64_MAX stays open. A zero timescale
/// fails with "src_timescale" or "dst_timescale" (TROV_500), and so does an
/// end whose conversion does not fit 64 bits.
time_span_t convert_timescale(time_span_t const& timespan,
                              uint32_t src_timescale, uint32_t dst_timescale);

} // namespace trov

#endif
