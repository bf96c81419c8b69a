#ifndef QUILLON_SUBTITLE_OUTPUT_SMPTETT_H
#define QUILLON_SUBTITLE_OUTPUT_SMPTETT_H

// SMPTE-TT subtitle segments (.smptett).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes the subtitles of one fragment as one TTML document; [first,
/// last) is the name without its extension. Returns 0.
trov_result output_smptett(mp4_process_context_t& context, ism_t& ism,
                           char const* first, char const* last);

} // namespace trov

#endif
