#ifndef QUILLON_SMOOTH_HDS_HDS_REQUEST_H
#define QUILLON_SMOOTH_HDS_HDS_REQUEST_H

// What the HDS manifest, bootstrap and DRM requests share: the
// client-manifest builder with the response's times, the names of tracks
// in URLs, a track's fragment timelines in the HDS timescale and the
// content-protection document of the presentation.

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "drm/cpix.h"
#include "manifest/client_manifest.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "mp4/fragment_timeline.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trov {

/// The HDS builder of the presentation; the response's modification time
/// becomes the later of its own and the builder's, its expiry the
/// builder's.
std::unique_ptr<create_client_manifest>
create_hds_builder(mp4_process_context_t& context, ism_t& ism);

/// "-" + track name + "=" + bitrate (bit/s).
std::string get_track_suffix(smil_switch_t const& track);

/// The track's fragment timelines in its HDS timescale (1000).
fragment_timelines_t get_hds_timelines(create_client_manifest& builder,
                                       smil_switch_t const& track);

/// The serialised bootstrap box of `timelines` (not empty), its times
/// counted within their eras as the fragments count theirs.
std::vector<uint8_t> get_bootstrap_bytes(fragment_timelines_t const& timelines,
                                         bool live, bool ended);

/// The CPIX document of the whole presentation from the HDS key provider;
/// none when the presentation has no keys.
optional<cpix::cpix_t> get_hds_cpix(mp4_process_context_t& context,
                                    ism_t const& ism);

} // namespace trov

#endif
