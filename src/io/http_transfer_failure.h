#ifndef QUILLON_IO_HTTP_TRANSFER_FAILURE_H
#define QUILLON_IO_HTTP_TRANSFER_FAILURE_H

// What an operator (and the client of the request) is told when a transfer
// from an origin ended without an HTTP answer to go by: the fault in words,
// the origin it happened with, and libcurl's own text of it. The result code
// stays the caller's (a bad gateway); only the text is made here.

#include <curl/curl.h>

#include <string>

namespace trov {

/// What had come of the answer when the transfer ended.
struct transfer_reply_t
{
  /// The transfer was stopped because the answer did not fit the ranges
  /// asked (a write error of libcurl's).
  bool misfit = false;
  /// An HTTP status line had arrived (a redirect's, say).
  bool status_seen = false;
};

/// A sentence that says what went wrong with the origin at `shown_url`
/// (already free of credentials) when libcurl ended a transfer with `code`,
/// followed by `detail` (libcurl's text of it) in brackets: a host that
/// cannot be resolved, a connection that cannot be made, is closed without
/// an answer or before the end of it, or breaks; an answer that is not
/// HTTP; a TLS connection that cannot be made; a redirect to another scheme
/// or too many of them; a malformed URL.
std::string http_transfer_failure_text(CURLcode code, std::string const& shown_url,
                                       std::string const& detail,
                                       transfer_reply_t const& reply);

} // namespace trov

#endif
