#ifndef QUILLON_METADATA_SCTE35_EVENTS_H
#define QUILLON_METADATA_SCTE35_EVENTS_H

// SCTE-35 cues as event messages: inside the system a cue travels as an
// event message whose message data holds the binary section (or its Signal
// XML, by scheme).

#include "mp4/mp4_records_event.h"

#include <cstdint>
#include <vector>

struct mp4_process_context_t;

namespace trov {
namespace scte {

/// The binary section of an SCTE-35 event: its message data for the binary
/// schemes, xml_to_bin of it for the XML schemes. Any other scheme fails
/// with TROV_415 "Unsupported SCTE35 scheme: " and the scheme.
std::vector<uint8_t> emsg_to_bin(mp4_process_context_t const& context,
                                 emsg_t const& event);

/// The event message ("urn:scte:scte35:2013:bin") of the section
/// [first, last) that arrived at `time` (in `timescale` ticks): the break
/// of a splice_insert that has one as its duration (rounded down), its id
/// a hash of the section and the time, so that the same cue at the same
/// time always gets the same id. The section's views check it.
emsg_t make_emsg(uint8_t const* first, uint8_t const* last, uint64_t time,
                 uint32_t timescale);

/// The splice time (90 kHz) that the section [first, last) announces, with
/// its pts_adjustment added (not reduced modulo 2^33): that of a timed
/// time_signal, or of a timed program splice_insert that is neither
/// canceled nor immediate; `default_time` otherwise.
uint64_t get_time_signal_time(uint64_t default_time, uint8_t const* first,
                              uint8_t const* last);

} // namespace scte
} // namespace trov

#endif
