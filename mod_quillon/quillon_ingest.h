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
#include <cstdint>
#include <functional>

struct mp4_process_context_t;

namespace trov {
namespace httpd {

/// The largest chunk of the body handed to the stream at once.
constexpr std::size_t ingest_chunk_size = 8192;

/// Takes one chunk of a request body (the empty chunk ends it) and
/// returns an HTTP status: 200 to 299 to go on.
using body_sink_t = std::function<int(uint8_t const* first, uint8_t const* last)>;

/// Hands the request's body to `sink` in chunks of at most
/// ingest_chunk_size bytes as they arrive, then the empty chunk. Returns OK
/// once the sink took the empty chunk; else the sink's failing status, or,
/// with `unreadable` set, HTTP_REQUEST_TIME_OUT when reading the client's
/// body timed out and HTTP_BAD_REQUEST when it could not be read
/// otherwise. Either failure closes the connection after the answer, so that
/// httpd does not read the rest of a body nobody takes.
int feed_request_body(request_rec* r, body_sink_t const& sink, bool& unreadable);

/// Told that the body pauses (nothing more has arrived yet) before the
/// glue waits for more; returns an HTTP status as a sink does.
using body_pause_t = std::function<int()>;

/// feed_request_body that calls `pause` whenever the body pauses.
int feed_request_body(request_rec* r, body_sink_t const& sink,
                      body_pause_t const& pause, bool& unreadable);

/// Stores the request's body through the ingest stream. Returns OK once
/// the stream took the whole body (the answer is httpd's empty 200), or
/// once a refusal was answered: a stream the core could not make, or a
/// chunk the stream refused, is answered at once with its status and text
/// (logged naming the publishing point, credentials masked), the rest of
/// the body read and dropped only up to a bound and the connection then
/// closed. Else the status of the failure: 408 when reading the client's
/// body timed out, 400 when it could not be read otherwise. The core's
/// log lines of the push name its publishing point.
int ingest_body(request_rec* r, mp4_process_context_t* context);

} // namespace httpd
} // namespace trov

#endif
