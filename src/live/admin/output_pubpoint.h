#ifndef QUILLON_LIVE_ADMIN_OUTPUT_PUBPOINT_H
#define QUILLON_LIVE_ADMIN_OUTPUT_PUBPOINT_H

// Status documents of a live publishing point: state, archive, statistics.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "mp4/fragment_timeline.h"
#include "xml/mp4_xml_writer.h"

namespace trov {

/// Writes the ingest state document; returns 0.
trov_result output_pubpoint_state(mp4_process_context_t& context,
                                  ism_t& ism);

/// Writes the archive document; returns TROV_204 when no track holds a
/// fragment, else 0.
trov_result output_pubpoint_archive(mp4_process_context_t& context,
                                    ism_t& ism);

/// One empty element "c" with start and end (ISO 8601 UTC, the ticks
/// rounded to the nearest microsecond) per range of the timeline: runs that
/// each start where the previous one ends make one range, a gap starts the
/// next.
void write_archive_ranges(indent_writer_t& writer, fragment_timeline_t const& timeline);

/// Writes the statistics document; returns 0.
trov_result output_pubpoint_statistics(mp4_process_context_t& context,
                                       ism_t& ism);

} // namespace trov

#endif
