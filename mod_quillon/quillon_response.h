#ifndef QUILLON_MOD_QUILLON_RESPONSE_H
#define QUILLON_MOD_QUILLON_RESPONSE_H

// Turning the processing context's result into the HTTP answer: headers from
// the response buckets, the fragment codes remapped by the status
// directives, the body streamed as file buckets where its bytes lie in a
// stored file unchanged since the answer was made (sent as httpd sends a
// static file) and as "KVX" buckets, each wrapping one of the core's
// buckets, for the rest, and error answers that say what failed.

#include "quillon_config.h"

#include <httpd.h>

struct buckets_t;
struct mp4_process_context_t;

namespace trov {
namespace httpd {

/// Sets the information, length, modification, caching, ETag, Sunset, Link
/// and Location headers from the response buckets.
void set_response_headers(request_rec* r, buckets_t* buckets);

/// The status configured for the result code's output family and case, or
/// `status` when the code is no fragment code or its directive is unset
/// (or -1).
int remap_fragment_status(dir_config_t const& config, int result, int status);

/// The 200 road: conditional requests, content type, HEAD, the HTTP/1.0
/// rule for bodies of unknown length, then the body. Returns the handler's
/// answer (OK or a status).
int send_response_body(request_rec* r, buckets_t* buckets);

/// An error answer of `status` whose body, in plain text, is `text` (the
/// core's result text, credentials masked as in log lines, the absolute
/// names of the request's folder, the document root and the KvxAllowedRoot
/// folders made relative to them) or, without one, the status line. The
/// caller logs the whole text. Returns the handler's answer (OK).
int send_error_text(request_rec* r, int status, char const* text);

} // namespace httpd
} // namespace trov

#endif
