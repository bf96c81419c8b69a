#ifndef QUILLON_HLS_OUTPUT_M3U8_H
#define QUILLON_HLS_OUTPUT_M3U8_H

// HLS playlist requests: master, media and I-frame playlists.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes the playlist that [first, last) (the name without its extension,
/// after any event prefix) asks for. Failures are thrown.
void output_m3u8(mp4_process_context_t& context, ism_t& ism,
                 char const* first, char const* last);

} // namespace trov

#endif
