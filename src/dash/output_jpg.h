#ifndef QUILLON_DASH_OUTPUT_JPG_H
#define QUILLON_DASH_OUTPUT_JPG_H

// Thumbnails (.jpg).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes one JPEG image; [first, last) is the name without its extension.
/// Returns 0, or TROV_FRAGMENT_NOT_FOUND for an empty tile fragment.
trov_result output_jpg(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last);

} // namespace trov

#endif
