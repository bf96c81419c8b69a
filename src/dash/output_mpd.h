#ifndef QUILLON_DASH_OUTPUT_MPD_H
#define QUILLON_DASH_OUTPUT_MPD_H

// MPEG-DASH media presentation descriptions (.mpd).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"

namespace trov {

/// The front of the MPD writer: its type, every track (records completed
/// from their sources before they are sorted: renditions that only their
/// media tell apart would otherwise be taken for repeats of one another),
/// the MPEG-DASH playout switch.
inline constexpr request_front_t mpd_front =
  request_front_t("application/dash+xml", {step_select_tracks, step_check_switch})
    .with_delivery(playout_format_mpd);

/// Writes the MPD of the presentation; runs after mpd_front (the
/// dispatcher's row runs it). The name it read is not used. Returns
/// 0.
trov_result output_mpd(mp4_process_context_t& context, ism_t& ism,
                       request_name_t const& name);

} // namespace trov

#endif
