#include "quillon_core.h"
#include "quillon_ingest.h"
#include "quillon_log.h"
#include "quillon_response.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "io/post_handler.h"
#include "core/mp4_process_context.h"

#include <http_log.h>
#include <http_protocol.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace trov {
namespace httpd {

namespace {

struct stream_free_t
{
  void operator()(post_handler_t* stream) const { post_handler_free(stream); }
};

using stream_ptr_t = std::unique_ptr<post_handler_t, stream_free_t>;

bool has_ending(std::string_view text, std::string_view tail)
{
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

ingest_body_t body_of(std::string_view file)
{
  if(has_ending(file, ".m3u8"))
    return ingest_body_t::hls_playlist;
  if(has_ending(file, ".ts"))
    return ingest_body_t::mpegts;
  return ingest_body_t::fragmented_mp4;
}

// The rest of a body cut short is not read: a live encoder's body may go
// on for hours, and httpd would read all of it to keep the connection.
void drop_connection(request_rec* r)
{
  r->connection->keepalive = AP_CONN_CLOSE;
}

int refused_chunk(request_rec* r, int status, char const* text)
{
  log_r(r, APLOG_ERR, "KVX: ingest into %s refused the body: %d %s",
        masked(r->pool, r->filename), status, text);
  drop_connection(r);
  return send_error_text(r, status, text);
}

int feed_stream(request_rec* r, post_handler_t* stream)
{
  char error[256];
  bool unreadable = false;
  int const status = feed_request_body(
    r,
    [&](uint8_t const* first, uint8_t const* last) {
      error[0] = '\0';
      return static_cast<int>(
        post_handler_insert(stream, first, last, error, sizeof error));
    },
    unreadable);
  if(status == OK || unreadable)
    return status;
  return refused_chunk(r, status, error);
}

} // namespace

int ingest_body(request_rec* r, mp4_process_context_t* context)
{
  std::string_view const file =
    context->options_ != nullptr ? context->options_->file : std::string_view();
  stream_ptr_t const stream(create_ingest_stream(context, body_of(file)));
  if(stream == nullptr)
  {
    // The core stored what failed; the handler logs and answers it.
    drop_connection(r);
    return context->result_ != TROV_OK
             ? static_cast<int>(trov_result_to_http_status(context->result_))
             : HTTP_INTERNAL_SERVER_ERROR;
  }
  return feed_stream(r, stream.get());
}

int feed_request_body(request_rec* r, body_sink_t const& sink, bool& unreadable)
{
  unreadable = false;
  int const setup = ap_setup_client_block(r, REQUEST_CHUNKED_DECHUNK);
  if(setup != OK)
    return setup;
  bool const has_body = ap_should_client_block(r) != 0;
  std::array<char, ingest_chunk_size> buffer;
  for(;;)
  {
    long const got =
      has_body ? ap_get_client_block(r, buffer.data(), buffer.size()) : 0;
    if(got < 0)
    {
      log_r(r, APLOG_INFO, "KVX: the body of a request to %s could not be "
            "read", masked(r->pool, r->filename));
      drop_connection(r);
      unreadable = true;
      return HTTP_BAD_REQUEST;
    }
    auto const* first = reinterpret_cast<uint8_t const*>(buffer.data());
    int const status = sink(first, first + got);
    if(status < 200 || status > 299)
    {
      drop_connection(r);
      return status;
    }
    if(got == 0)
      return OK;
  }
}

} // namespace httpd
} // namespace trov
