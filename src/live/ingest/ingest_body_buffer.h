#ifndef QUILLON_LIVE_INGEST_INGEST_BODY_BUFFER_H
#define QUILLON_LIVE_INGEST_INGEST_BODY_BUFFER_H

// The bodies that ingest reads whole before it converts or checks them
// (MPEG-TS segments, HLS playlists) are collected up to a size limit, so
// that a client cannot make a worker hold an unbounded body in memory.

#include "io/output_buckets.h"

#include <cstdint>

namespace trov {

/// Appends a copy of the non-empty chunk [first, last) to `body` (not
/// null). When the body would pass `limit` bytes it is freed (`body`
/// becomes null) and TROV_API_REQUEST_ENTITY_TOO_LARGE (413) is thrown,
/// its text naming `what` and the limit.
void append_ingest_body(unique_buckets_ptr& body, uint8_t const* first,
                        uint8_t const* last, uint64_t limit, char const* what);

} // namespace trov

#endif
