#ifndef QUILLON_SUBTITLE_OUTPUT_TTML_H
#define QUILLON_SUBTITLE_OUTPUT_TTML_H

// Side-car TTML subtitles (.ttml, .dfxp).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "input/segment_name.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "manifest/track_spec.h"

namespace trov {

/// The record of a name "[dash/]<presentation>-<track specs>" [first,
/// last): the track it selects, without images, and the delivery its
/// directories ask for (get_segment_delivery). The whole track is served,
/// so a segment number is refused, like any malformed name, with TROV_400
/// (read_segment_name).
request_name_t read_ttml_request(ism_t const& ism, char const* first,
                                 char const* last);

/// The front of the TTML writer: its type, the name read, its track
/// selected, the switch of the delivery its directories ask for ("dash/":
/// MPEG-DASH, else HLS).
inline constexpr request_front_t ttml_front =
  request_front_t("application/ttml+xml", read_select_check)
    .with_name_reader(read_ttml_request);

/// Writes one TTML document of the track ttml_front selected, once that
/// front has run (the dispatcher's row runs it). Returns 0.
trov_result output_ttml(mp4_process_context_t& context, ism_t& ism,
                        request_name_t const& name);

} // namespace trov

#endif
