#ifndef QUILLON_REQUEST_PROCESS_START_UP_H
#define QUILLON_REQUEST_PROCESS_START_UP_H

#include "core/mp4_global_context.h"

/// Initialises the HTTP client library process-wide, registers the input
/// readers and client-manifest builders of the areas above the manifest, and
/// creates the global context. Throws TROV_500 when the library cannot be initialised.
/// Call it only while no other thread runs (libcurl's global set-up is not
/// thread-safe).
mp4_global_context_t* mp4_global_context_create();

/// Releases the HTTP client library process-wide and destroys the context.
/// A null context is ignored.
void mp4_global_context_destroy(mp4_global_context_t* global_context);

#endif
