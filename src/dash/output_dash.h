#ifndef QUILLON_DASH_OUTPUT_DASH_H
#define QUILLON_DASH_OUTPUT_DASH_H

// MPEG-DASH and CMAF segments (.dash, .m4s).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes a time-addressed segment; [first, last) is the name without its
/// extension. Returns 0, or the fragment code when the fragment cannot be
/// opened.
trov_result output_dash_segment(mp4_process_context_t& context, ism_t& ism,
                                char const* first, char const* last);

/// Writes a number-addressed segment; as output_dash_segment.
trov_result output_m4s(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last);

} // namespace trov

#endif
