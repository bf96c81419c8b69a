/*
 * Turns a failed libcurl transfer into one readable sentence: the result code, refined by two
 * flags of the reply where the code alone is ambiguous, picks the words placed around the URL, and
 * the detail follows in parentheses.
 */
#include "io/http_transfer_failure.h"

namespace trov {

namespace {

// A sentence around the origin's URL.
struct words_t
{
  // Both halves carry their own spaces next to the URL, since nothing is inserted when they are
  // joined.
  char const* before;
  char const* after;
};

words_t words_of(CURLcode code, transfer_reply_t const& reply)
{
  switch(code)
  {
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    return { "The host name of the origin ", " cannot be resolved" };
  case CURLE_COULDNT_CONNECT:
    return { "No connection can be made to the origin ", "" };
  case CURLE_GOT_NOTHING:
    return { "The origin ", " closed the connection without answering" };
  case CURLE_PARTIAL_FILE:
    return { "The origin ", " closed the connection before the end of its answer" };
  case CURLE_RECV_ERROR:
    return { "The connection to the origin ", " broke while its answer was read" };
  case CURLE_SEND_ERROR:
    return { "The connection to the origin ", " broke while the request was sent" };
  case CURLE_WEIRD_SERVER_REPLY:
    return { "The origin ", " did not answer in HTTP" };
  // Bytes without a status line (HTTP/0.9 to libcurl), or a redirect to
  // another scheme.
  case CURLE_UNSUPPORTED_PROTOCOL:
    // A status line proves that the origin spoke HTTP, which leaves the redirect as the cause.
    if(reply.status_seen)
      return { "The origin ", " redirected to a scheme other than http and https" };
    return { "The origin ", " did not answer in HTTP" };
  case CURLE_TOO_MANY_REDIRECTS:
    return { "The origin ", " redirected too many times" };
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
    return { "No TLS connection can be made to the origin ", "" };
  case CURLE_URL_MALFORMAT:
    return { "The origin's URL ", " is malformed" };
  case CURLE_WRITE_ERROR:
    // libcurl reports this code when the write callback takes fewer bytes than offered; without
    // the flag the general sentence below is used.
    if(reply.misfit)
      return { "The answer of the origin ", " does not fit the ranges asked" };
    break;
  default:
    break;
  }
  return { "Reading from the origin ", " failed" };
}

} // namespace

std::string http_transfer_failure_text(CURLcode code, std::string const& shown_url,
                                       std::string const& detail,
                                       transfer_reply_t const& reply)
{
  words_t const words = words_of(code, reply);
  // The URL and the detail go in unchanged, so they must be masked before the call.
  // CURLE_GOT_NOTHING with URL U and detail d gives "The origin U closed the connection without
  // answering (d)".
  return words.before + shown_url + words.after + " (" + detail + ")";
}

} // namespace trov
