#ifndef QUILLON_MOD_QUILLON_INGEST_H
#define QUILLON_MOD_QUILLON_INGEST_H

// The road of a PUT or POST into a live publishing point: the core makes
// the stream that stores what the `file` option's ending says the body is,
// and the body goes to it as it arrives, in chunks of at most 8192 bytes
// handed on from the input filters' own buffers (not copied first), and
// one empty chunk that ends it. An encoder's body may last as long as its
// broadcast, so it is never collected first.

#include <httpd.h>

#include <cstddef>

struct mp4_process_context_t;

namespace trov {
namespace httpd {

/// The largest chunk of the body handed to the stream at once.
constexpr std::size_t ingest_chunk_size = 8192;

/// Stores the request's body through the ingest stream. Returns OK once
/// the stream took the whole body (the answer is httpd's empty 200), or
/// the status of the failure: that of the code the core stored when it
/// could not make the stream, that of a chunk the stream refused (its text
/// logged and answered, credentials masked), 400 when the client's body
/// could not be read.
int ingest_body(request_rec* r, mp4_process_context_t* context);

} // namespace httpd
} // namespace trov

#endif
