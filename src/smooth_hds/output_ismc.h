#ifndef QUILLON_SMOOTH_HDS_OUTPUT_ISMC_H
#define QUILLON_SMOOTH_HDS_OUTPUT_ISMC_H

// Smooth Streaming client manifests: the "Manifest" request and the
// composite manifest of a clip (.csm).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "manifest/client_manifest.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "manifest/track_groups.h"
#include "mp4/fragment_timeline.h"
#include "smooth_hds/ismc.h"

namespace trov {

/// The front of both manifest writers: an XML type and the Smooth playout
/// switch (TROV_ISS_FORBIDDEN). The tracks are all served; the builder of
/// the client manifest completes their records.
inline constexpr request_front_t smooth_manifest_front =
  request_front_t("text/xml", {step_check_switch}).with_delivery(playout_format_iss);

/// Writes the client manifest of the presentation; runs after
/// smooth_manifest_front and returns 0. Fails with TROV_404 "No streams
/// available" when the manifest has no tracks. The name is not used.
trov_result write_client_manifest(mp4_process_context_t& context, ism_t& ism,
                                  request_name_t const& name);

/// Writes the composite manifest: the presentation as a static clip of the
/// requested span, pointing back at its "Manifest"; runs after
/// smooth_manifest_front. The name it read is not used. Returns 0. A span that holds no fragment of
/// every stream fails with TROV_INVALID_TIME.
trov_result write_composite_manifest(mp4_process_context_t& context,
                                     ism_t& ism, request_name_t const& name);

/// smooth_manifest_front, then write_client_manifest.
trov_result output_ismc(mp4_process_context_t& context, ism_t& ism);

/// smooth_manifest_front, then write_composite_manifest.
trov_result output_csm(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last);

/// Builds the client manifest of the builder's tracks and writes it, with
/// the XML declaration and the generator comment, into the response.
/// `clip` makes it the composite manifest of the requested span.
void write_ismc(mp4_process_context_t& context, ism_t& ism,
                create_client_manifest& builder, bool clip);

/// The stream index of a group of tracks a player switches between: names
/// from the group's first track, one quality level per track, `timeline`
/// (in the Smooth timescale) without its empty fragments, and the fragment
/// URL template below `base_url`.
ismc_stream_index_t output_streamindex(mp4_process_context_t& context,
                                       ism_t& ism,
                                       fragment_timeline_t const& timeline,
                                       track_group_t const& group,
                                       url_t const& base_url);

/// The fragment URL template of a track: the base URL's path, "Events(" id
/// ")/" when `event_id` is set, "QualityLevels({bitrate})/Fragments(", the
/// track name percent-encoded, "={start time})", then the base URL's query
/// and fragment.
std::string get_fragment_url_template(url_t const& base_url,
                                      std::string const& track_name,
                                      std::string const& event_id);

} // namespace trov

#endif
