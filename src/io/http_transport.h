#ifndef QUILLON_IO_HTTP_TRANSPORT_H
#define QUILLON_IO_HTTP_TRANSPORT_H

// The transport settings that every HTTP client of this system puts on its
// libcurl easy handles, so that all of them present themselves and protect
// their transfers alike:
// - TLS peers and host names are always verified, against libcurl's built-in
//   trust store or a PEM file of CA certificates (QUILLON_CA_FILE, or a
//   client's own option).
// - Only http and https are spoken, redirects included; at most 5 redirects
//   are followed.
// - Connecting may take at most connect_timeout_ seconds; a transfer slower
//   than low_speed_limit_ bytes per second for low_speed_time_ seconds is
//   aborted; a client may also bound the whole transfer (timeout_).
// - Name lookups never raise signals (web server worker threads).

#include "core/mp4_exception.h"

#include <curl/curl.h>

#include <string>

struct mp4_process_context_t;

namespace trov {

/// The tunable part of the transport settings.
struct http_transport_options_t
{
  /// A PEM file of CA certificates; empty: libcurl's built-in trust store.
  std::string ca_file_;
  /// Seconds that connecting may take.
  long connect_timeout_ = 30;
  /// Seconds that the transfer may stay below low_speed_limit_.
  long low_speed_time_ = 120;
  /// Bytes per second.
  long low_speed_limit_ = 512;
  /// Seconds that the whole transfer may take; 0: no bound.
  long timeout_ = 0;
};

/// The User-Agent that the HTTP clients send.
char const* http_user_agent();

/// The PEM file that the environment variable QUILLON_CA_FILE names; empty
/// when it is not set.
std::string http_ca_file_from_environment();

/// Puts the transport settings (TLS verification and trust store, protocols,
/// redirects, user agent, timeouts, no signals) on `curl`. Throws TROV_500
/// naming the option when libcurl refuses one: a transfer never runs with
/// weaker settings than intended.
void set_http_transport_options(CURL* curl,
                                http_transport_options_t const& options);

/// Stops the transfer of `curl` (CURLE_ABORTED_BY_CALLBACK) once the
/// context's client_gone_callback_ says that the client of the request has
/// gone: nobody waits for what it brings. libcurl asks about once a second,
/// also while nothing arrives. Nothing is installed for a null context or
/// callback. Throws TROV_500 when libcurl refuses an option.
void stop_when_client_gone(CURL* curl, mp4_process_context_t* context);

/// The result code of a transfer that libcurl ended with
/// CURLE_OPERATION_TIMEDOUT: TROV_504 when connecting or the whole transfer
/// took too long, TROV_502 when the peer was too slow (low-speed bound).
trov_result timed_out_result(CURL* curl, http_transport_options_t const& options);

} // namespace trov

#endif
