#ifndef QUILLON_DRM_CPIX_HLS_SIGNALING_H
#define QUILLON_DRM_CPIX_HLS_SIGNALING_H

// The HLS key signalling of one DRM system, as the HLS encryption contexts
// read it: what the content-protection document gives, or, for a system
// whose signalling is present but empty, what is generated from its PSSH.

#include "core/mp4_types.h"
#include "drm/cpix_result.h"
#include "input/m3u8_types.h"
#include "manifest/ism.h"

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

/// Refuses a key that no DRM system of `result` can announce in HLS key
/// tags, as soon as an HLS output knows the key: each system needs its
/// media signalling, given, or present but empty for a system whose
/// signalling is generated (PlayReady, Widevine) and with its PSSH. The
/// text names the key id and, per DRM system, what it lacks; it is the
/// operator's fault, told as refuse_keys tells it (TROV_400, or TROV_502
/// for a key server's document).
void require_hls_signaling(ism_t const& ism, cpix_result_t const& result);

} // namespace cpix
} // namespace trov

#endif
