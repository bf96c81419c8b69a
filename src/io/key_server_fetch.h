#ifndef QUILLON_IO_KEY_SERVER_FETCH_H
#define QUILLON_IO_KEY_SERVER_FETCH_H

// Fetching a document from a key server: a party outside this installation
// that hands out content keys, reached by URL (often with a token in its
// path or query). Its answers decide what media is protected with, so it is
// held to stricter rules than the storage that media come from:
// - https only, the peer's certificate and host name verified (against the
//   PEM file of QUILLON_CA_FILE or the built-in trust store); plain http only
//   where the installation allows it (QUILLON_KEY_SERVER_HTTP=1);
// - redirects followed only to the same scheme, host and port, at most
//   max_redirects_ of them;
// - one time limit for connecting and the whole transfer, redirects
//   included, and a cap on the size of the document;
// - only a 200 answer carries a document.
// Any failure is the key server's, not the client's: TROV_502 with a text
// that names the server's host and port, never its path, query or user
// information, which may carry a token. The request goes out from here
// directly, never as a web-server sub-request nor signed with storage keys.

#include "core/mp4_uri.h"

#include <cstdint>
#include <string>
#include <vector>

struct mp4_process_context_t;

namespace trov {

/// The installation's rules for key servers.
struct key_server_rules_t
{
  /// Plain http is allowed as well as https.
  bool allow_http_ = false;
  /// Milliseconds that connecting and the whole transfer may take together.
  long timeout_ms_ = 10000;
  /// The largest document accepted, in bytes.
  uint64_t max_size_ = 4 * 1024 * 1024;
  /// Redirects followed (each to the same scheme, host and port).
  long max_redirects_ = 5;
  /// A PEM file of CA certificates; empty: QUILLON_CA_FILE, or the built-in
  /// trust store without it.
  std::string ca_file_;
};

/// The rules that the environment sets: QUILLON_KEY_SERVER_HTTP "1" allows
/// plain http; QUILLON_KEY_SERVER_TIMEOUT a whole number of seconds from 1
/// to 300 replaces the time limit (any other value keeps the default). The
/// CA file comes from QUILLON_CA_FILE.
key_server_rules_t key_server_rules_from_environment();

/// key_server_rules_from_environment as read on the first call in this
/// process: the installation's switches hold for the life of the server.
key_server_rules_t const& key_server_rules();

/// True for an http or https URL: one that is fetched from a key server.
bool is_key_server_url(url_t const& url);

/// The name of the server of `url` that texts show: its host and port as
/// written, without user information.
std::string key_server_name(url_t const& url);

/// The body of the 200 answer to a GET of `url` (http or https) under
/// `rules`. Fails with TROV_502 "Key server <host[:port]>: <reason>" when
/// the scheme is refused, a redirect leaves the server or there are too many,
/// the time limit passes, the document is larger than the cap, the
/// connection or TLS fails, or the answer is not 200. The context (may be
/// null) gets a debug line naming the server only.
std::vector<uint8_t> fetch_key_server_document(mp4_process_context_t* context,
                                               url_t const& url,
                                               key_server_rules_t const& rules);

} // namespace trov

#endif
