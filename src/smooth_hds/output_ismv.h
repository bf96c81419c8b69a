#ifndef QUILLON_SMOOTH_HDS_OUTPUT_ISMV_H
#define QUILLON_SMOOTH_HDS_OUTPUT_ISMV_H

// Smooth Streaming fragment requests:
// QualityLevels(<bitrate>)/<noun>(<track>=<time>).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes one fragment of one track; [first, last) is the requested name.
/// Returns 0, or the Smooth fragment code when the fragment cannot be
/// opened (no body is written then).
trov_result output_ismv(mp4_process_context_t& context, ism_t& ism,
                        char const* first, char const* last);

} // namespace trov

#endif
