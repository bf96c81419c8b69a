#ifndef QUILLON_METADATA_SCTE35_HLS_H
#define QUILLON_METADATA_SCTE35_HLS_H

// SCTE-35 cues as HLS date ranges (EXT-X-DATERANGE with SCTE35-CMD,
// SCTE35-OUT and SCTE35-IN), and the walk over a list of events that skips
// a cue it cannot read rather than failing the whole list.

#include "metadata/scte35_daterange.h"
#include "mp4/mp4_records_event.h"

#include <cstdint>
#include <set>
#include <vector>

struct mp4_process_context_t;

namespace trov {
namespace scte {

/// Appends the date-range records of one SCTE-35 event to `dateranges`,
/// their times and durations in `timescale` (rounded down); `types` is the
/// segmentation type set of the server manifest's `time_signal` option:
/// empty, splice_insert commands mark the breaks; else segmentation
/// descriptors of those types. An event that cannot be read (its section
/// refused by the views or the XML reader, its timescale 0) fails with
/// TROV_415 (TROV_400 for XML that is no Signal document) and appends
/// nothing.
void get_hls_splice_info(std::vector<hls::ext_x_daterange_t>& dateranges,
                         mp4_process_context_t const& context,
                         emsg_t const& event, uint32_t timescale,
                         std::set<uint32_t> const& types);

/// get_hls_splice_info for a caller that walks a list of events: a cue it
/// cannot read is left out with a warning naming its time, timescale and
/// scheme, so that one malformed cue from an encoder does not fail every
/// playlist or timeline that holds it. Returns false for a skipped cue.
bool add_hls_splice_info(std::vector<hls::ext_x_daterange_t>& dateranges,
                         mp4_process_context_t const& context,
                         emsg_t const& event, uint32_t timescale,
                         std::set<uint32_t> const& types);

} // namespace scte
} // namespace trov

#endif
