#ifndef QUILLON_DASH_DASH_SEGMENT_H
#define QUILLON_DASH_DASH_SEGMENT_H

// The pieces of a DASH segment that do not need a request: the track id a
// segment carries and the default protection scheme of a delivery.
// Each encrypted fragment's IV comes from drm/fragment_iv.h.

#include "core/delivery.h"
#include "core/mp4_types.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>

namespace trov {

/// The track id written into segments: the track's own for DTS audio (its
/// players look it up), 1 for everything else.
uint32_t get_dash_track_id(trak_t const& trak);

/// The scheme a key without one of its own protects with: cenc for
/// MPEG-DASH, cbcs for HLS and HLS key frames. Any other delivery fails
/// the assertion "unexpected playout format" (TROV_500).
uint32_t get_scheme_type(playout_format_t delivery);

} // namespace trov

#endif
