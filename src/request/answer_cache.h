#ifndef QUILLON_REQUEST_ANSWER_CACHE_H
#define QUILLON_REQUEST_ANSWER_CACHE_H

// Where the answers kept from earlier requests are kept (the kinds, and
// the order a road asks for them, are in request/kept_kinds.h). Finished
// manifests and playlists and the progressive answers of stored files are
// kept in the process's cache (mp4/cache/track_index_cache.h instance(), under
// its one bound); segments are kept apart from it, each kind under a bound
// of its own, so that many segments never push a presentation's indexes
// out.

#include "mp4/cache/track_index_cache.h"

#include <cstddef>

namespace trov {

/// Where live segments are kept (request/kept_live_segment.h), so that a
/// busy point's window of segments never pushes a stored presentation's
/// indexes out.
track_index_cache_t& live_segment_cache();

/// Where the segments of stored presentations are kept
/// (request/kept_stored_segment.h), so that many segments asked once each
/// never push a presentation's indexes out.
track_index_cache_t& stored_segment_cache();

/// The bound of one of the caches of kept segments above (0 keeps none);
/// the server gives each a quarter of KvxCacheSize, on top of it.
void set_segment_cache_limit(track_index_cache_t& cache, std::size_t max_bytes);

} // namespace trov

#endif
