#ifndef QUILLON_HLS_OUTPUT_AAC_H
#define QUILLON_HLS_OUTPUT_AAC_H

// HLS packed-audio segments (.aac, .ac3, .ec3).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"

namespace trov {

/// Writes one packed-audio segment of an AAC track (.aac) of what
/// hls::audio_segment_front read from its name, once that front has run
/// (the dispatcher's row runs it). A segment that cannot be loaded is answered with its HLS
/// fragment code, without a body; returns 0 otherwise.
trov_result output_aac(mp4_process_context_t& context, ism_t& ism,
                       request_name_t const& name);

/// The same for the AC-3 (.ac3) and E-AC-3 (.ec3) names. Each name serves
/// only its own codec: a track of another codec is TROV_404, as a segment
/// that the playlists never name.
trov_result output_ac3(mp4_process_context_t& context, ism_t& ism,
                       request_name_t const& name);
trov_result output_ec3(mp4_process_context_t& context, ism_t& ism,
                       request_name_t const& name);

} // namespace trov

#endif
