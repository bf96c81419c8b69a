#ifndef QUILLON_DRM_CPIX_SMOOTH_SIGNALING_H
#define QUILLON_DRM_CPIX_SMOOTH_SIGNALING_H

// What a content-protection document signals to Smooth Streaming players
// for one DRM system of a key.

#include "core/mp4_types.h"
#include "drm/cpix_result.h"

#include <string>

namespace trov {
namespace cpix {

/// The base64 text of the system's Smooth Streaming protection header:
/// absent when the document gives none, a copy when it gives some, and for
/// an empty entry the base64 of the system data of its PSSH (for PlayReady
/// the PlayReady Header Object). Generation fails (TROV_500) without a PSSH
/// of the system.
optional<std::string> get_smooth_protection_header(drm_system_t const& system);

} // namespace cpix
} // namespace trov

#endif
