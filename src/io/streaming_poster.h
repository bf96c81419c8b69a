#ifndef QUILLON_IO_STREAMING_POSTER_H
#define QUILLON_IO_STREAMING_POSTER_H

// A chunked HTTP/HTTPS POST of a body of unknown length whose reply is
// passed on while it arrives. The body is pulled from a reader whenever
// libcurl can send more; the reply is pushed into a writer whenever some
// arrives; a done handler hears the outcome once. Nothing blocks: the
// transfer is one easy handle on a trov::curl_multi_engine_t, and everything
// happens inside the engine's steps on the thread that drives it.
//
// Transport: the settings of every HTTP client here
// (trov::set_http_transport_options), with the same user agent as the HTTP
// handler. Log lines and error texts show the URL with its credentials
// (user information, signatures) masked (trov::redact_http_text).

#include "core/mp4_exception.h"
#include "core/mp4_types.h"
#include "io/http_transport.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct mp4_process_context_t;

namespace trov {

class curl_multi_engine_t;

/// Settings of a streaming POST's transport, for tuning and tests, with the
/// defaults of every HTTP client. An empty ca_file_ takes the file that
/// QUILLON_CA_FILE names when it is set, else the system's trust store.
using streaming_poster_options_t = http_transport_options_t;

/// A streaming POST client.
class streaming_poster_t
{
public:
  /// Writes the next piece of the body into the buffer (capacity in bytes)
  /// and returns its size; 0 means that the body is complete.
  using request_reader = std::function<uint64_t(uint8_t* buffer,
                                                std::size_t capacity)>;

  /// Takes a block of the reply body and returns the number of bytes taken,
  /// at least one.
  using reply_writer =
    std::function<uint64_t(uint8_t const* data, std::size_t size)>;

  /// Hears the outcome once: nothing on success, the error otherwise.
  using done_handler = std::function<void(optional<exception>)>;

  /// Registers the transfer with `engine`; it starts when the owner drives
  /// the engine. `context` (for logging) and `engine` must outlive the
  /// poster. Throws TROV_500 for a missing callable ("request_reader",
  /// "reply_writer", "done_handler") or when libcurl cannot set up the
  /// transfer.
  streaming_poster_t(mp4_process_context_t* context,
                     curl_multi_engine_t& engine, std::string url,
                     request_reader reader, reply_writer writer,
                     done_handler on_done);

  /// The same with transport settings of the caller's choice.
  streaming_poster_t(mp4_process_context_t* context,
                     curl_multi_engine_t& engine, std::string url,
                     request_reader reader, reply_writer writer,
                     done_handler on_done,
                     streaming_poster_options_t const& options);

  /// Removes the transfer from the engine and releases it. A transfer that
  /// has not finished is abandoned: its done handler is not called.
  ~streaming_poster_t();

  streaming_poster_t(streaming_poster_t const&) = delete;
  streaming_poster_t& operator=(streaming_poster_t const&) = delete;

  /// The HTTP status of the reply whose body the writer receives; 0 before
  /// a reply head arrived. The writer also hears the body of a reply that
  /// fails (a status other than 200): a writer that must not take such a
  /// body asks here.
  long status() const;

  struct impl_t;

private:
  std::unique_ptr<impl_t> impl_;
};

} // namespace trov

#endif
