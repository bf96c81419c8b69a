#ifndef QUILLON_METADATA_ISM_METADATA_H
#define QUILLON_METADATA_ISM_METADATA_H

// Timed metadata of a presentation as the inputs need it: the event
// messages of the server manifest's timed-metadata tracks, and the splice
// times of the SCTE-35 signals among them, where fragments may be cut.

#include "mp4/mp4_records_event.h"

#include <cstdint>
#include <set>
#include <vector>

struct mp4_process_context_t;

namespace trov {

struct ism_t;

/// The event messages of every timed-metadata ('meta') track of `ism`,
/// sorted and without repeats; empty when it has no such track.
std::vector<emsg_t> load_ism_metadata(mp4_process_context_t& context,
                                      ism_t const& ism);

namespace scte {

/// The splice times of the SCTE-35 signals among `events` (of the splice
/// command and time-signal types `splice_options` names), in `timescale`,
/// ascending and without repeats; empty when there are none. The times of
/// the date ranges that scte::get_hls_splice_info gives with SCTE35-OUT or
/// SCTE35-IN; a cue that cannot be read is left out with a warning.
std::vector<uint64_t> get_splice_times(mp4_process_context_t const& context,
                                       std::vector<emsg_t> const& events,
                                       uint32_t timescale,
                                       std::set<uint32_t> const& splice_options);

} // namespace scte

} // namespace trov

#endif
