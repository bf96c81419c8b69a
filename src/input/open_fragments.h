#ifndef QUILLON_INPUT_OPEN_FRAGMENTS_H
#define QUILLON_INPUT_OPEN_FRAGMENTS_H

// What a fragment or segment request reads: the lead track's fragment
// (by number, by time or by time span) through its backend, then the
// samples of every companion track for the lead fragment's stretch of time.
// The response gets the lead track's cache times and the X-KVX-Info1/2
// texts.

#include "input/output_track.h"
#include "manifest/ism.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct mp4_process_context_t;

namespace trov {

using shared_sample_tables_t = std::vector<std::shared_ptr<sample_table_t>>;

/// Fragment `index` of the lead track, counted from 1 (the backend counts
/// from 0); 0 fails with TROV_INVALID_MEDIA_SEQUENCE. One table per output
/// track, in order.
shared_sample_tables_t open_fragments_by_index(mp4_process_context_t& context,
                                               ism_t& ism,
                                               output_tracks_t& fragments,
                                               uint64_t index);

/// The lead track's fragment starting at `time` (its output timescale).
shared_sample_tables_t open_fragments_by_time(mp4_process_context_t& context,
                                              ism_t& ism,
                                              output_tracks_t& fragments,
                                              uint64_t time);

/// The lead track's samples in `timespan` (given in `timescale`).
shared_sample_tables_t open_fragments_in_timespan(mp4_process_context_t& context,
                                                  ism_t& ism,
                                                  output_tracks_t& fragments,
                                                  time_span_t const& timespan,
                                                  uint32_t timescale);

/// The common tail: `lead` (the lead track's table) first, then each further
/// track's samples for the lead's span [base, base + duration), to the end
/// when the lead fragment is the track's last. Sets the response's times
/// and info texts and logs the sync checks.
shared_sample_tables_t open_fragments(mp4_process_context_t& context,
                                      ism_t& ism, output_tracks_t& fragments,
                                      sample_table_t lead);

/// "t=" and the table's base decode time as an ISO 8601 UTC time (left out
/// without one), then " lookahead=" and the timeline's fragment count less
/// one (left out for an empty timeline); at most 255 characters.
std::string get_info_text(sample_table_t const& table,
                          fragment_timeline_t const& timeline);

/// At log level 3 and above: logs a table without samples (unless it is
/// timed metadata) and one whose first sample is not a sync sample.
/// Changes nothing.
void log_sync(mp4_process_context_t const& context, sample_table_t const& table);

} // namespace trov

#endif
