#ifndef QUILLON_LIVE_READ_PUBPOINT_TIMELINE_H
#define QUILLON_LIVE_READ_PUBPOINT_TIMELINE_H

// The fragment timeline of a publishing-point track, read from the
// database inside a time window: the fragments of every stream that carries
// the track's name, joined into runs, rebuilt on the manifest's fixed
// fragment grid and split at SCTE-35 splice points when asked.

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "io/db.h"
#include "manifest/ism.h"
#include "mp4/fragment_timeline.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_records_event.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// The timelines of the track in `window` (media timescale, end UINT64_MAX
/// open). The window's begin is moved earlier by the margin (four fragments
/// of the grid, else 16 s) and the caller sees the moved value. `events`
/// are used only for splice points.
fragment_timelines_t construct_timeline(mp4_process_context_t& context, db_t& db,
                                        ism_t const& ism, trak_t const& trak,
                                        std::string const& track_name,
                                        uint32_t bitrate, time_span_t& window,
                                        delivery_request_t delivery,
                                        std::vector<emsg_t> const& events);

/// One timeline of the fragments stored for `track_name` in `window`,
/// reaching back `margin` ticks more; for HDS and the archive listing only
/// the streams of `bitrate`.
fragment_timeline_t select_fragment_timeline(std::string const& track_name,
                                             uint32_t bitrate,
                                             time_span_t const& window,
                                             uint32_t timescale, db_t& db,
                                             delivery_request_t delivery,
                                             uint64_t margin);

/// The timeline split at the splice points of `events`.
fragment_timelines_t splice_timeline(fragment_timeline_t const& timeline,
                                     mp4_process_context_t& context,
                                     ism_t const& ism, trak_t const& trak,
                                     std::vector<emsg_t> const& events);

/// The ticks of one slot of the grid of `length` seconds at `timescale`; 0
/// without a grid. The minimum fragment length is a request option too (up
/// to 1800 s), so a slot that does not fit 32 bits of a fine timescale is
/// the request's mistake: TROV_400 naming the track.
uint32_t grid_slot_ticks(frac32_t const& length, uint32_t timescale,
                         std::string const& track_name);

/// On a fixed grid every timeline of the list starts with the number that
/// follows the previous one's last fragment; a gap fails the assertion
/// "sequence == list[i].first_sequence_number_" (TROV_500).
void check_timeline_sequences(fragment_timelines_t const& timelines);

} // namespace trov

#endif
