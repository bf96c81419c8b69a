#ifndef QUILLON_DRM_XFRM_TRAK_H
#define QUILLON_DRM_XFRM_TRAK_H

// Protecting a track's sample entries with a protection scheme and a key id
// before its fragments are encrypted.

#include "core/mp4_types.h"
#include "mp4/mp4_track.h"

#include <cstdint>

namespace trov {

/// Protects every sample entry of `trak` with `scheme_type` (cenc, cens,
/// cbc1, cbcs, piff or adkm), the key id `kid` and the first IV `iv`.
void xfrm_trak(trak_t& trak, uint32_t scheme_type, uint128_t const& kid,
               uint128_t const& iv);

} // namespace trov

#endif
