#ifndef QUILLON_LIVE_READ_PUBPOINT_EVENTS_H
#define QUILLON_LIVE_READ_PUBPOINT_EVENTS_H

// The event messages of a publishing point's timed-metadata tracks.

#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/mp4_records_event.h"

#include <cstdint>
#include <vector>

namespace trov {

/// The events of every timed-metadata track record of the manifest around
/// `range` (in `timescale`, end UINT64_MAX open): looked up from 900 s
/// before its begin to 60 s after its end, sorted and without duplicates.
std::vector<emsg_t> load_pubpoint_events(mp4_process_context_t& context,
                                         ism_t& ism, time_span_t const& range,
                                         uint32_t timescale, delivery_request_t delivery);

} // namespace trov

#endif
