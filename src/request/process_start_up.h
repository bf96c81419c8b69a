#ifndef QUILLON_REQUEST_PROCESS_START_UP_H
#define QUILLON_REQUEST_PROCESS_START_UP_H

#include "core/mp4_global_context.h"
#include "mp4/cache/track_index_cache.h"

#include <cstddef>

/// Initialises the HTTP client library process-wide, registers the input
/// readers and client-manifest builders of the areas above the manifest, and
/// creates the global context. Throws TROV_500 when the library cannot be initialised.
/// Call it only while no other thread runs (libcurl's global set-up is not
/// thread-safe).
mp4_global_context_t* mp4_global_context_create();

/// Releases the HTTP client library process-wide and destroys the context.
/// A null context is ignored.
void mp4_global_context_destroy(mp4_global_context_t* global_context);

namespace trov {

/// What the server's configuration sets once for the whole process.
struct process_settings_t
{
  /// Bytes that the process's caches may hold (KvxCacheSize); 0 keeps
  /// nothing.
  std::size_t cache_bytes_ = track_index_cache_t::default_max_bytes;
};

/// Applies `settings` to this process and to the processes forked from it
/// afterwards: the records of stored presentations (mp4/cache/track_index_cache.h)
/// are held within cache_bytes_, and the kept live segments and the kept
/// segments of stored presentations (request/answer_cache.h) within a
/// quarter of it each, on top of it, so that neither pushes a
/// presentation's indexes out. The installation's key-server rules
/// (io/key_server_fetch.h) are read now, so that every process started
/// later holds the same ones. Call it only while no request runs.
void apply_process_settings(process_settings_t const& settings);

} // namespace trov

#endif
