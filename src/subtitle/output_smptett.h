#ifndef QUILLON_SUBTITLE_OUTPUT_SMPTETT_H
#define QUILLON_SUBTITLE_OUTPUT_SMPTETT_H

// SMPTE-TT subtitle segments (.smptett).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "input/segment_name.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "manifest/track_spec.h"
#include "subtitle/segment_selection.h"

namespace trov {

/// The front of the SMPTE-TT writer: the TTML type, the track of the name,
/// the switch of the delivery its directories ask for ("dash/": MPEG-DASH,
/// else HLS).
inline constexpr request_front_t smptett_front =
  request_front_t::naming("application/ttml+xml", read_subtitle_segment_request);

/// Writes the subtitles of one fragment as one TTML document, of what
/// smptett_front read from its name, once that front has run (the
/// dispatcher's row runs it). Returns 0 or the fragment code.
trov_result output_smptett(mp4_process_context_t& context, ism_t& ism,
                           request_name_t const& name);

} // namespace trov

#endif
