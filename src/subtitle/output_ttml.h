#ifndef QUILLON_SUBTITLE_OUTPUT_TTML_H
#define QUILLON_SUBTITLE_OUTPUT_TTML_H

// Side-car TTML subtitles (.ttml, .dfxp).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes one TTML document of one track; [first, last) is the name
/// without its extension. Returns 0.
trov_result output_ttml(mp4_process_context_t& context, ism_t& ism,
                        char const* first, char const* last);

} // namespace trov

#endif
