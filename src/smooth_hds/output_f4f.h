#ifndef QUILLON_SMOOTH_HDS_OUTPUT_F4F_H
#define QUILLON_SMOOTH_HDS_OUTPUT_F4F_H

// HDS fragments made from the source (names holding "Seg" and "-Frag").

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes one F4F fragment; [first, last) is the whole `file` text.
/// Returns 0, or the HDS fragment code when the fragment cannot be
/// fetched.
trov_result output_f4f(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last);

} // namespace trov

#endif
