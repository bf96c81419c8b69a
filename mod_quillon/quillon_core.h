#ifndef QUILLON_MOD_QUILLON_CORE_H
#define QUILLON_MOD_QUILLON_CORE_H

// The entry: the calls through which the glue reaches the packaging core
// beyond the records a request travels in (core/, io/). None throws:
// whatever the core throws ends as the context's result code and text and
// the HTTP status of that code. The module links the real core for a
// request and a push (core_entry.cpp); the glue's own integration tests
// link a scripted one, so that every answer the glue must give can be
// provoked. Both link the same start-up (core_process_entry.cpp) and
// publishing-point REST interface (core_api_entry.cpp).

#include <cstddef>
#include <cstdint>

struct mp4_global_context_t;
struct mp4_process_context_t;
class post_handler_t;

namespace trov {
class pubpoint_api_t;
}

namespace trov {
namespace httpd {

/// Readies the core for the processes the server is about to start (call
/// it in the parent, before they are forked): creates the global context
/// and applies the process's settings (request/process_start_up.h), its
/// caches held within `cache_megabytes` (negative for the core's default,
/// 0 for none). Null when it cannot, with why in `error` (`size` bytes at
/// most, terminated).
mp4_global_context_t* start_core(int cache_megabytes, char* error,
                                 std::size_t size) noexcept;

/// Releases what start_core made; nothing for null.
void stop_core(mp4_global_context_t* global_context) noexcept;

/// Parses the request's query (without '?') into the context's options.
/// Returns 0 when it is valid, 400 when it is not, or the HTTP status of a
/// failure stored in the context.
int parse_request_query(mp4_process_context_t* context, char const* query,
                        std::size_t length) noexcept;

/// Runs the request; returns its HTTP status.
int run_request(mp4_process_context_t* context) noexcept;

/// What the body of a PUT or POST into a publishing point holds, as the
/// ending of its `file` option tells.
enum class ingest_body_t
{
  fragmented_mp4, ///< anything not named below
  mpegts,         ///< ".ts": one MPEG-TS segment
  hls_playlist    ///< ".m3u8": an HLS master playlist, checked only
};

/// The stream that takes the body, chunk by chunk (io/post_handler.h), or
/// null with the failure's code and text stored in the context.
post_handler_t* create_ingest_stream(mp4_process_context_t* context,
                                     ingest_body_t body) noexcept;

/// The publishing-point REST interface (KvxHandleApi): makes the handler of
/// the request for `method` (0 GET, 1 PUT, 2 POST, 3 DELETE). 200 with
/// *api set, or the status that answers the request at once (its code and
/// text, if any, stored in the context) with *api null.
int create_pubpoint_api(mp4_process_context_t* context, uint32_t method,
                        trov::pubpoint_api_t** api) noexcept;

/// Hands the handler one piece of the body (at most 8192 bytes) or, with
/// an empty range, the end of it (the only call for GET and DELETE).
/// Returns an HTTP status; one outside 200-299 ends the request.
int handle_pubpoint_api(trov::pubpoint_api_t* api, uint8_t const* first,
                        uint8_t const* last) noexcept;

/// Destroys the handler; nothing for null.
void free_pubpoint_api(trov::pubpoint_api_t* api) noexcept;

/// Stores the exception in flight in the context and returns its status;
/// only inside a catch handler. An exception that is not a std::exception
/// is stored as TROV_500.
int store_current_exception(mp4_process_context_t* context) noexcept;

} // namespace httpd
} // namespace trov

#endif
