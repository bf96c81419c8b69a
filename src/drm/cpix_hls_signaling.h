#ifndef QUILLON_DRM_CPIX_HLS_SIGNALING_H
#define QUILLON_DRM_CPIX_HLS_SIGNALING_H

// The HLS key signalling of one DRM system, as the HLS encryption contexts
// read it: what the content-protection document gives, or, for a system
// whose signalling is present but empty, what is generated from its PSSH.

#include "core/mp4_types.h"
#include "drm/cpix_result.h"
#include "input/m3u8_types.h"

#include <cstdint>

namespace trov {
namespace cpix {

/// The signalling of `system` for media playlists: absent when the
/// document gives none, a copy when it gives some, and for an empty entry
/// the default signalling generated from the system's PSSH for the track's
/// protection scheme `scheme` ("cbcs" when none). Generation fails
/// (TROV_500) without a PSSH of the system, and for systems other than
/// PlayReady and Widevine.
optional<hls::hls_signaling_data_t>
get_hls_media_signaling(drm_system_t const& system,
                        optional<uint32_t> const& scheme);

/// The same for the master playlist; the generated signalling may itself
/// be absent.
optional<hls::hls_signaling_data_t>
get_hls_master_signaling(drm_system_t const& system,
                         optional<uint32_t> const& scheme);

} // namespace cpix
} // namespace trov

#endif
