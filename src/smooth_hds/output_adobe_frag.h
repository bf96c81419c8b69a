#ifndef QUILLON_SMOOTH_HDS_OUTPUT_ADOBE_FRAG_H
#define QUILLON_SMOOTH_HDS_OUTPUT_ADOBE_FRAG_H

// Stored HDS fragments, served from a .f4f data file through its .f4x index.

#include "core/mp4_process_context.h"

namespace trov {

/// Serves the fragment named by the `file` option from the index file named
/// by the context's file name. Failures are thrown.
void output_adobe_frag(mp4_process_context_t& context);

} // namespace trov

#endif
