#ifndef QUILLON_IO_MP4_HANDLER_IO_HTTP_H
#define QUILLON_IO_MP4_HANDLER_IO_HTTP_H

// The HTTP/HTTPS I/O handler: remote resources read by ranged GET requests
// and written by POST, one blocking libcurl easy transfer per request on the
// request's own thread.
//
// Reading turns the cached ranges that a reader asks for into GET requests
// with a Range header (at most "max_ranges" ranges per request) and makes one
// cached range of every range the server sends back: a plain body, a single
// 206 part or each part of a multipart/byteranges body. Writing hands out one
// zero-filled buffer; flush POSTs it and hands back the reply body.
//
// The transport settings are those of every HTTP client here
// (trov::set_http_transport_options): TLS verified against the system's
// trust store, or the PEM file that QUILLON_CA_FILE (or the handler option
// "ca_file") names; http and https only, at most 5 redirects; connect,
// low-speed and whole-transfer timeouts (the context's remote bounds, else
// the defaults below), answered 504 when the time is up and 502 when the
// origin is too slow. A transfer that fails without an HTTP answer (no
// connection, a reset, an answer that is not HTTP or ends early) throws
// TROV_IO_HTTP_ERROR (502) with a text that says so and names the origin
// (trov::http_transfer_failure_text). A reply holds at most what was asked
// (trov::http_reply_parser_t): past that the transfer is aborted with 502.
// A transfer stops when the request's client has gone
// (client_gone_callback_). Log lines and libcurl's verbose trace never show
// credentials (trov::redact_http_text).

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "io/http_redact.h"
#include "io/mp4_handler_io.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct mp4_process_context_t;

namespace trov {

/// Request header pairs (name, value), sent in order with every request.
using http_headers_t = std::vector<std::pair<std::string, std::string>>;

/// The result code of an HTTP status: 200-299 give TROV_OK; 400, 403, 404,
/// 409, 410, 412, 415, 416 and 503 their own codes; anything else
/// (including 0 for a request that did not complete, 3xx, 401 and 500)
/// TROV_IO_HTTP_ERROR.
trov_result http_status_to_result(long status);

/// The bounds of a read of a remote input where the request's configuration
/// sets none. One transfer is one range (or one playlist, manifest or
/// index): a minute is far more than a working origin needs for it, and
/// little enough that a worker is not held by one that never finishes. An
/// origin that sends less than 1000 bytes a second for 10 seconds has
/// stalled: a player would have given up on the segment by then.
constexpr long remote_timeout_default = 60;
constexpr long remote_low_speed_limit_default = 1000;
constexpr long remote_low_speed_time_default = 10;

} // namespace trov

/// A new HTTP handler for an http or https `url`, opened with `flags` (open
/// mode in bits 0 and 1). The header pairs (S3 authentication headers, or
/// none) are moved in and sent with every request. Nothing is sent before
/// the first read or flush.
///
/// Options (set_option): "cookie", "cookielist", "cookiefile" (libcurl's
/// cookie options), "max_ranges" (ranges per GET, 0 without limit; 1 at
/// creation), and for tuning and tests "ca_file" (an empty value: the
/// system's trust store), "connect_timeout" (30 seconds at creation),
/// "timeout", "low_speed_time" and "low_speed_limit" (bytes per second; at
/// creation the context's remote bounds, else the defaults above; a
/// handler opened for writing has no time bound by default).
/// Statistics (stat): "effective_url", "last_modified", "cookielist", the
/// last answer's "etag", "cache_control", "expires", "date" and "age"
/// header values (empty when absent), and those of the base.
std::unique_ptr<trov_handler_io_t> create_handler_io_http(
  mp4_process_context_t* context, trov::url_t const& url,
  trov::http_headers_t headers, uint32_t flags);

#endif
