#ifndef QUILLON_SMOOTH_HDS_OUTPUT_ISMC_H
#define QUILLON_SMOOTH_HDS_OUTPUT_ISMC_H

// Smooth Streaming client manifests: the "Manifest" request and the
// compressed form (.csm).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes the client manifest of the presentation; returns 0.
trov_result output_ismc(mp4_process_context_t& context, ism_t& ism);

/// Writes the compressed client manifest; [first, last) is the requested
/// name without its extension. Returns 0.
trov_result output_csm(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last);

} // namespace trov

#endif
