#ifndef QUILLON_REQUEST_MP4_GLOBAL_CONTEXT_H
#define QUILLON_REQUEST_MP4_GLOBAL_CONTEXT_H

#include <string>

/// The one process-wide context: created once per server start, read-only
/// afterwards and shared by every request.
struct mp4_global_context_t
{
  /// The product name that generated documents carry ("Kavex").
  std::string const& product_text() const { return product_text_; }

  std::string product_text_;
};

/// Initialises the HTTP client library process-wide and creates the global
/// context. Throws TROV_500 when the library cannot be initialised.
/// Call it only while no other thread runs (libcurl's global set-up is not
/// thread-safe).
mp4_global_context_t* mp4_global_context_create();

/// Releases the HTTP client library process-wide and destroys the context.
/// A null context is ignored.
void mp4_global_context_destroy(mp4_global_context_t* global_context);

#endif
