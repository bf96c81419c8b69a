#ifndef QUILLON_IO_S3_UTIL_H
#define QUILLON_IO_S3_UTIL_H

// S3 authentication headers for the requests that the web server's proxy
// sends on behalf of sub-requests: the web-server glue cannot hand those
// requests to the core, so it asks for the headers and sets them itself.

#include <cstdint>

extern "C" {

/// Receives one header to set on the outgoing request (zero-terminated name
/// and value).
typedef void (*mp4_set_header_callback_t)(void* request, char const* name,
                                          char const* value);

/// Signs a GET of `url` for S3 with the current time and hands the headers
/// to `set_header` in order: with a `region` (signature version 4)
/// "Authorization", "x-amz-content-sha256" and "x-amz-date"; without one
/// (version 2) "Authorization" and "x-amz-date". Returns 200.
///
/// Never throws. `error_text` is emptied first (when `error_text_size` is
/// not 0); on failure no header has been handed out, the failure text is
/// copied into it (cut to its size, zero-terminated) and the HTTP status of
/// the failure is returned: 500 for a missing URL or key ("url != nullptr",
/// "secret_key != nullptr && access_key != nullptr") or a drive path, 415
/// for a broken escape in the URL. The text never holds a key or a
/// signature.
int mp4_add_s3_headers(void* request, char const* url, char const* secret_key,
                       char const* access_key, char const* region,
                       mp4_set_header_callback_t set_header, char* error_text,
                       uint32_t error_text_size);

} // extern "C"

#endif
