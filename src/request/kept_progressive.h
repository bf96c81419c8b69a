#ifndef QUILLON_REQUEST_KEPT_PROGRESSIVE_H
#define QUILLON_REQUEST_KEPT_PROGRESSIVE_H

// Progressive answers of stored files, kept in the process's cache
// (mp4/cache/track_index_cache.h instance()) as their head and where their media
// data lie (request/kept_runs.h): one range of the file for an answer that
// keeps the stored layout, a run of neighbouring samples each for one laid
// out afresh. An answer that is not sent from the files alone (a remote
// resource, a transform, more than a million runs) is kept only as made
// afresh, so that nobody waits for another request to make it.

#include "core/mp4_process_context.h"
#include "request/kept_kind.h"

#include <string>

namespace trov {

/// The key under which this request's progressive answer of a stored
/// file may be kept; empty when it may not be kept: not a read, a live
/// publishing point, a signed remote source, keys to apply.
std::string get_progressive_answer_key(mp4_process_context_t const& context);

/// Kept progressive answers, of a request that succeeded and `sources`
/// naming only unchanged files.
extern kept_kind_t const kept_progressive;

} // namespace trov

#endif
