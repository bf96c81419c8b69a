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

/// The front of the SMPTE-TT writer: the TTML type, the name read, its
/// track selected, the switch of the delivery its directories ask for
/// ("dash/": MPEG-DASH, else HLS), then the fragment number.
inline constexpr request_front_t smptett_front =
  request_front_t("application/ttml+xml", {step_read_name, step_select_tracks,
                                           step_check_switch, step_read_number})
    .with_name_reader(read_subtitle_segment_request)
    .with_number_reader(read_segment_number);

/// Writes the subtitles of one fragment as one TTML document, of what
/// smptett_front read from its name, once that front has run (the
/// dispatcher's row runs it). Returns 0 or the fragment code.
trov_result output_smptett(mp4_process_context_t& context, ism_t& ism,
                           request_name_t const& name);

} // namespace trov

#endif
