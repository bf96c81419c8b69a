#ifndef QUILLON_DRM_CPIX_EVALUATE_H
#define QUILLON_DRM_CPIX_EVALUATE_H

// Which content key of a content-protection document protects a track, or
// which one a key id names, and the IV an output starts encrypting with.

#include "core/mp4_types.h"
#include "drm/cpix.h"
#include "drm/cpix_result.h"
#include "drm/cpix_util.h"
#include "mp4/model/mp4_track.h"

namespace trov {

/// The key that the document's usage rules select for `trak`; none when
/// the track stays clear (allowed only with `allow_unencrypted`). A track
/// whose key changes over time is refused (TROV_500).
optional<cpix::cpix_result_t> cpix_evaluate(cpix::cpix_t const& document,
                                            trak_t const& trak,
                                            bool allow_unencrypted);

/// The key of `kid` with its DRM systems; none when no key has that id and
/// `allow_unencrypted`, else a failure (TROV_500).
optional<cpix::cpix_result_t> cpix_evaluate_kid(cpix::cpix_t const& document,
                                                uint128_t const& kid,
                                                bool allow_unencrypted);

} // namespace trov

#endif
