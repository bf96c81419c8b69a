#ifndef QUILLON_METADATA_LOAD_METADATA_H
#define QUILLON_METADATA_LOAD_METADATA_H

// The event messages that a timed-metadata track carries, as the segment
// writers put them into their output.

#include "core/mp4_process_context.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_records_event.h"

#include <vector>

namespace trov {

/// Appends the event messages of the unconsumed samples of a timed-metadata
/// track (handler 'meta', else TROV_500 "is_meta(src_trak)") to `events`,
/// by the sample's entry: 'metx' in a CableLabs SCTE-35 namespace
/// (load_scte35_xml_metadata), 'urim' for "http://www.id3.org/"
/// (load_id3_metadata), 'urim' for another URI (the samples hold emsg
/// boxes, read in the track's MPEG-DASH output timescale); samples of other
/// entries are ignored. A sample that cannot be read (damaged ID3, XML or
/// boxes, a malformed number) is skipped with a warning naming the track
/// and the sample's time; the others are still read.
void load_metadata(mp4_process_context_t& context, std::vector<emsg_t>& events,
                   sample_table_t const& track);

} // namespace trov

#endif
