#ifndef QUILLON_METADATA_EVENT_STREAMS_H
#define QUILLON_METADATA_EVENT_STREAMS_H

// Event lists as the outputs need them: ordered and without repeats, and
// grouped into MPEG-DASH event streams written as EventStream elements.

#include "mp4/mp4_records_event.h"
#include "mpd/mpd_model.h"

#include <string>
#include <vector>

namespace trov {

struct indent_writer_t;

/// Orders `events` and drops repeats in place: of the events that share
/// scheme, value and id only the earliest stays (times compared exactly
/// across timescales; then duration and data decide). The rest ends up
/// ordered by time across timescales, then duration, scheme and value, id
/// and data.
void sort_unique_emsgs(std::vector<emsg_t>& events);

/// One event stream per scheme, value and timescale of `events` (in that
/// order; presentation time offset 0), its events ordered by presentation
/// time, duration, id and data. `events` is emptied.
std::vector<mpd::event_stream_t> make_event_streams(std::vector<emsg_t>& events);

/// Writes one EventStream element per stream. "xmlns" names the MPD
/// namespace on it when `default_namespace` (the default namespace in
/// force where it is written) is another. Binary SCTE-35 streams are
/// written as "urn:scte:scte35:2014:xml+bin", each event a Signal with the
/// section in Base64. An event's data that is one well-formed XML element
/// (xml_is_one_element) is written as it is; any other data as Base64 text
/// with contentEncoding="base64", so that no event can make the document
/// malformed.
void write_event_stream(indent_writer_t& writer,
                        std::vector<mpd::event_stream_t> const& event_streams,
                        std::string const& default_namespace);

} // namespace trov

#endif
