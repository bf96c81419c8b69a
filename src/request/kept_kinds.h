#ifndef QUILLON_REQUEST_KEPT_KINDS_H
#define QUILLON_REQUEST_KEPT_KINDS_H

// The kinds of kept answer each road asks for, in the order it asks
// (request/kept_kind.h). A request names one kind at most: each kind's key
// is empty for what another kind keeps.

#include "request/kept_kind.h"
#include "request/kept_live_segment.h"
#include "request/kept_manifest.h"
#include "request/kept_progressive.h"
#include "request/kept_stored_segment.h"

namespace trov {

/// The outputs that `file` names (mp4_process): a finished manifest or
/// playlist, a live point's segment, a stored presentation's segment.
inline constexpr kept_kind_t const* kept_output_kinds[] = { &kept_manifest, &kept_live_segment,
                                                            &kept_stored_segment };

/// The progressive answers of stored files (output_progressive).
inline constexpr kept_kind_t const* kept_progressive_kinds[] = { &kept_progressive };

} // namespace trov

#endif
