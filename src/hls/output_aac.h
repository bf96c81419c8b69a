#ifndef QUILLON_HLS_OUTPUT_AAC_H
#define QUILLON_HLS_OUTPUT_AAC_H

// HLS packed-audio segments (.aac, .ac3, .ec3).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes one packed-audio segment of an AAC track (.aac); [first, last) is
/// the segment name without its extension. Runs after hls::audio_segment_front (the dispatcher's
/// row runs it). A segment that cannot be loaded is answered with its HLS
/// fragment code, without a body; returns 0 otherwise.
trov_result output_aac(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last);

/// The same for the AC-3 (.ac3) and E-AC-3 (.ec3) names. Each name serves
/// only its own codec: a track of another codec is TROV_404, as a segment
/// that the playlists never name.
trov_result output_ac3(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last);
trov_result output_ec3(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last);

} // namespace trov

#endif
