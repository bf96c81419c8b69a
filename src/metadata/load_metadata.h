#ifndef QUILLON_METADATA_LOAD_METADATA_H
#define QUILLON_METADATA_LOAD_METADATA_H

// The event messages that a timed-metadata track carries, as the segment
// writers put them into their output.

#include "core/mp4_process_context.h"
#include "mp4/mp4_records_event.h"
#include "mp4/mp4_sample_table.h"

#include <vector>

namespace trov {

/// Appends the event messages of a timed-metadata track to `events`.
void load_metadata(mp4_process_context_t& context, std::vector<emsg_t>& events,
                   sample_table_t const& track);

} // namespace trov

#endif
