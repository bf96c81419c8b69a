#ifndef QUILLON_SUBTITLE_OUTPUT_WEBVTT_H
#define QUILLON_SUBTITLE_OUTPUT_WEBVTT_H

// WebVTT subtitles (.vtt, .webvtt).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "input/segment_name.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "manifest/track_spec.h"
#include "subtitle/segment_selection.h"

namespace trov {

/// The front of the WebVTT writer: its type, the name read (whether a
/// directory is named after a delivery gives the timestamp base), its
/// track selected, the switch of the delivery its directories ask for
/// ("dash/": MPEG-DASH, else HLS), then the fragment number, where one
/// follows the tracks (none: the whole track).
inline constexpr request_front_t webvtt_front =
  request_front_t("text/vtt", {step_read_name, step_select_tracks, step_check_switch,
                               step_read_number})
    .with_name_reader(read_subtitle_segment_request)
    .with_number_reader(read_optional_segment_number);

/// Writes a WebVTT document of one track or of one of its fragments, as
/// the name that webvtt_front read asks. Runs after
/// webvtt_front (the dispatcher's row runs it). Returns 0 or the fragment
/// code.
trov_result output_webvtt(mp4_process_context_t& context, ism_t& ism,
                          request_name_t const& name);

} // namespace trov

#endif
