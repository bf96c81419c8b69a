#ifndef QUILLON_DRM_CPIX_HDS_SIGNALING_H
#define QUILLON_DRM_CPIX_HDS_SIGNALING_H

// The DRM additional header that one DRM system signals to HDS players.

#include "core/mp4_types.h"
#include "drm/cpix_result.h"
#include "manifest/f4m_manifest.h"

namespace trov {
namespace cpix {

/// The HDS additional header of `system`: absent when the document gives
/// none, a copy when its id, URL or data is not empty, and for an empty
/// entry a header with id "ah1", no URL and the Flash Access additional
/// header of the system's PSSH as data. Generation fails (TROV_500) without
/// a PSSH of the system, for a system other than Adobe Access and for a
/// malformed `amet` system data.
optional<f4m::drm_additional_header_t>
get_hds_signaling(drm_system_t const& system);

} // namespace cpix
} // namespace trov

#endif
