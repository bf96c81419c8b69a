#ifndef QUILLON_SMOOTH_HDS_OUTPUT_F4M_H
#define QUILLON_SMOOTH_HDS_OUTPUT_F4M_H

// HDS manifests, bootstraps and DRM data (.f4m, .bootstrap, .drmmeta,
// .drmfaxs).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "manifest/track_spec.h"

namespace trov {

/// The record of an F4M name: HDS, and the tracks it selects: none (every
/// track) when the name does not start with the presentation name or
/// nothing follows it; otherwise the track specs after it and one '-'
/// (TROV_400 when they do not parse).
request_name_t read_f4m_request(ism_t const& ism, char const* first, char const* last);

/// The front of the manifest: its type, the name read, its selection
/// checked (verify_track_spec), and the HDS playout switch
/// (TROV_HDS_FORBIDDEN).
inline constexpr request_front_t f4m_front =
  request_front_t("application/f4m+xml", read_select_check)
    .with_name_reader(read_f4m_request);

/// The record of a bootstrap name [first, last): the tracks that the
/// specs after the presentation name and one '-' select. Specs that do
/// not parse are TROV_400.
request_name_t read_bootstrap_request(ism_t const& ism, char const* first,
                                      char const* last);

/// The front of a bootstrap: its type, the HDS playout switch, then the
/// name read and its tracks kept, without verifying the specs.
inline constexpr request_front_t hds_bootstrap_front =
  request_front_t("video/mp4", {step_check_switch, step_read_name, step_keep_tracks})
    .with_delivery(playout_format_hds)
    .with_name_reader(read_bootstrap_request);

/// The front of the DRM data: its type and the HDS playout switch.
inline constexpr request_front_t hds_drm_front =
  request_front_t("application/octet-stream", {step_check_switch})
    .with_delivery(playout_format_hds);

/// Writes the F4M manifest of the selected tracks; runs after f4m_front.
trov_result write_f4m(mp4_process_context_t& context, ism_t& ism,
                      request_name_t const& name);

/// Writes the bootstrap (abst) of the tracks the name's specs kept; runs
/// after hds_bootstrap_front. Specs that leave no track are
/// TROV_EMPTY_MANIFEST. No fragments: an empty body.
trov_result write_bootstrap(mp4_process_context_t& context, ism_t& ism,
                            request_name_t const& name);

/// Write the DRM data; run after hds_drm_front. The name is not used. A
/// presentation without a CPIX document, without HDS signalling data (for
/// .drmmeta) or without exactly one Adobe Access system carrying a PSSH
/// (for .drmfaxs) is TROV_404 naming what is missing.
trov_result write_drmmeta(mp4_process_context_t& context, ism_t& ism,
                          request_name_t const& name);
trov_result write_drmfaxs(mp4_process_context_t& context, ism_t& ism,
                          request_name_t const& name);

/// Each runs its front, then its writer; [first, last) is the name without
/// extension. Returns 0.
trov_result output_f4m(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last);
trov_result output_bootstrap(mp4_process_context_t& context, ism_t& ism,
                             char const* first, char const* last);
trov_result output_drmmeta(mp4_process_context_t& context, ism_t& ism);
trov_result output_drmfaxs(mp4_process_context_t& context, ism_t& ism);

} // namespace trov

#endif
