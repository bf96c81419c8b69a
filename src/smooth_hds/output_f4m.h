#ifndef QUILLON_SMOOTH_HDS_OUTPUT_F4M_H
#define QUILLON_SMOOTH_HDS_OUTPUT_F4M_H

// HDS manifests, bootstraps and DRM data (.f4m, .bootstrap, .drmmeta,
// .drmfaxs).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes the F4M manifest; [first, last) is the name without extension.
/// Returns 0.
trov_result output_f4m(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last);

/// Writes the bootstrap (abst) of the tracks the name selects; returns 0.
trov_result output_bootstrap(mp4_process_context_t& context, ism_t& ism,
                             char const* first, char const* last);

/// Writes the data of the HDS DRM additional header; returns 0.
trov_result output_drmmeta(mp4_process_context_t& context, ism_t& ism);

/// Writes the Adobe Access system data of the content key; returns 0.
trov_result output_drmfaxs(mp4_process_context_t& context, ism_t& ism);

} // namespace trov

#endif
