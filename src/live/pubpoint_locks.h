#ifndef QUILLON_LIVE_PUBPOINT_LOCKS_H
#define QUILLON_LIVE_PUBPOINT_LOCKS_H

// The named locks of a publishing point's streams, and the manifest URL
// their names derive from.
//
// Two locks guard a stream name:
// - the writer lock, held by one ingest request for the whole push (one
//   writer per stream name);
// - the append lock, held by ingest only around each fragment's append to
//   its media file and the commit of its row, and by a purge for its whole
//   collect-delete-remove. A purge so never removes a file while a fragment
//   is being appended to it, and never leaves a committed row whose bytes it
//   removed; ingest waits at most one purge, never a whole push.
// Whoever needs several append locks takes them in ascending name order.

#include "core/mp4_named_mutex.h"
#include "core/mp4_uri.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace trov {

/// How long a purge waits for the append locks of its streams, in all.
constexpr uint32_t default_append_lock_wait_ms = 10000;

/// The URL of the server manifest at `filename` (the request's file), a
/// relative path made absolute: its text names the manifest's mutex
/// system-wide, and the lock names below derive from it.
url_t pubpoint_manifest_url(char const* filename);

/// The name of the writer lock of `stream_name` in the database at
/// `database_url`.
std::string stream_writer_lock_name(url_t const& database_url,
                                    std::string const& stream_name);

/// The name of the append lock of `stream_name` in the database at
/// `database_url`.
std::string stream_append_lock_name(url_t const& database_url,
                                     std::string const& stream_name);

/// The append locks of `stream_names`, taken in ascending order, waiting
/// at most `wait_ms` milliseconds in all. When one does not come free in
/// time, those taken are released and TROV_503 "Publishing point busy" is
/// thrown. The locks are held until the returned objects are destroyed.
std::vector<std::unique_ptr<named_mutex_t>>
lock_stream_appends(url_t const& database_url,
                    std::set<std::string> const& stream_names, uint32_t wait_ms);

} // namespace trov

#endif
