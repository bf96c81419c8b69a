#ifndef QUILLON_DASH_OUTPUT_MPD_H
#define QUILLON_DASH_OUTPUT_MPD_H

// MPEG-DASH media presentation descriptions (.mpd).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes the MPD of the presentation; returns 0.
trov_result output_mpd(mp4_process_context_t& context, ism_t& ism);

} // namespace trov

#endif
