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
inline constexpr request_front_t smptett_front{
  "application/ttml+xml", read_subtitle_segment_selection,
  playout_format_none, nullptr, read_segment_delivery };

/// Writes the subtitles of one fragment as one TTML document; [first,
/// last) is the name without its extension. Runs after smptett_front (the
/// dispatcher's row runs it). Returns 0 or the fragment code.
trov_result output_smptett(mp4_process_context_t& context, ism_t& ism,
                           char const* first, char const* last);

} // namespace trov

#endif
