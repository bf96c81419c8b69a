#ifndef QUILLON_DRM_CPIX_SMOOTH_SIGNALING_H
#define QUILLON_DRM_CPIX_SMOOTH_SIGNALING_H

// What a content-protection document signals to Smooth Streaming players
// for one DRM system of a key.

#include "core/mp4_types.h"
#include "drm/cpix_result.h"

#include <string>

namespace trov {
namespace cpix {

/// The Base64 text of the system's Smooth Streaming protection header, when
/// the document gives one. Fails with TROV_NOT_IMPLEMENTED until the
/// document's DRM-system signalling is read.
optional<std::string> get_smooth_protection_header(drm_system_t const& system);

} // namespace cpix
} // namespace trov

#endif
