#ifndef QUILLON_REQUEST_KEPT_MANIFEST_H
#define QUILLON_REQUEST_KEPT_MANIFEST_H

// Finished manifests and playlists, kept whole in the process's cache
// (mp4/cache/track_index_cache.h instance(), under its one bound) with the
// versions of every local file they were made from (io/answer_sources.h)
// and served again only while each is unchanged. A live point's is kept
// with the change mark of the point's database: any commit makes it stale,
// and it is served for at most a second and never past its own expiry;
// the time of its making that it may carry (a dynamic MPD's direct
// UTCTiming) is written afresh each time it is sent, and its tag is that
// of the bytes sent.

#include "core/mp4_process_context.h"
#include "request/kept_kind.h"

#include <string>

namespace trov {

/// The key under which this request's manifest or playlist may be kept;
/// empty when it may not: not a manifest or playlist, not a read, a signed
/// remote source.
std::string get_answer_key(mp4_process_context_t const& context);

/// Kept manifests and playlists: the whole bytes in memory of a request
/// that succeeded, of 4 MiB at most, not a redirect, without a weak tag.
extern kept_kind_t const kept_manifest;

} // namespace trov

#endif
