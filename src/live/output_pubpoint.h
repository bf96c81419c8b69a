#ifndef QUILLON_LIVE_OUTPUT_PUBPOINT_H
#define QUILLON_LIVE_OUTPUT_PUBPOINT_H

// Status documents of a live publishing point: state, archive, statistics.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes the ingest state document; returns 0.
trov_result output_pubpoint_state(mp4_process_context_t& context,
                                  ism_t& ism);

/// Writes the archive document; returns TROV_204 when no track holds a
/// fragment, else 0.
trov_result output_pubpoint_archive(mp4_process_context_t& context,
                                    ism_t& ism);

/// Writes the statistics document; returns 0.
trov_result output_pubpoint_statistics(mp4_process_context_t& context,
                                       ism_t& ism);

} // namespace trov

#endif
