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
/// document gives none, a copy when it gives some. Generating it for an
/// empty entry (from the PSSH, for the track's protection scheme `scheme`,
/// "cbcs" when none) fails with TROV_NOT_IMPLEMENTED until the default
/// signalling of the key exchange exists.
optional<hls::hls_signaling_data_t>
get_hls_media_signaling(drm_system_t const& system,
                        optional<uint32_t> const& scheme);

/// The same for the master playlist.
optional<hls::hls_signaling_data_t>
get_hls_master_signaling(drm_system_t const& system,
                         optional<uint32_t> const& scheme);

} // namespace cpix
} // namespace trov

#endif
