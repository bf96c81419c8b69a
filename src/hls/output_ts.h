#ifndef QUILLON_HLS_OUTPUT_TS_H
#define QUILLON_HLS_OUTPUT_TS_H

// HLS MPEG-TS media segments.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes one transport-stream segment; [first, last) is the segment name
/// without its extension. Returns 0, or the HLS fragment code when the
/// fragment cannot be loaded.
trov_result output_ts(mp4_process_context_t& context, ism_t& ism,
                      char const* first, char const* last);

} // namespace trov

#endif
