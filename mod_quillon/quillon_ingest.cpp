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
#include <http_request.h>
#include <util_filter.h>

#include <apr_time.h>

#include <cstdint>
#include <memory>
#include <string>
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

// What of a refused body is still read and dropped after the answer, and
// for how long at most.
constexpr apr_off_t refused_body_drop_limit = apr_off_t(1) << 20;
constexpr apr_interval_time_t refused_body_drop_time = apr_time_from_sec(1);
constexpr apr_interval_time_t refused_body_poll = apr_time_from_msec(10);

// Reads and drops what the client sends next, up to the bounds above: a
// client that reads its answer while it sends has the time to see it and
// stop before the connection closes under it.
void drop_rest_of_body(request_rec* r)
{
  apr_bucket_brigade* const bb = apr_brigade_create(r->pool, r->connection->bucket_alloc);
  apr_time_t const until = apr_time_now() + refused_body_drop_time;
  apr_off_t dropped = 0;
  while(dropped < refused_body_drop_limit && apr_time_now() < until)
  {
    apr_status_t const read = ap_get_brigade(r->input_filters, bb, AP_MODE_READBYTES,
                                             APR_NONBLOCK_READ,
                                             static_cast<apr_off_t>(ingest_chunk_size));
    if(APR_STATUS_IS_EAGAIN(read) || (read == APR_SUCCESS && APR_BRIGADE_EMPTY(bb)))
    {
      apr_brigade_cleanup(bb);
      apr_sleep(refused_body_poll);
      continue;
    }
    apr_off_t size = 0;
    bool const ended = read != APR_SUCCESS ||
                       APR_BUCKET_IS_EOS(APR_BRIGADE_LAST(bb)) ||
                       apr_brigade_length(bb, 1, &size) != APR_SUCCESS;
    apr_brigade_cleanup(bb);
    if(ended)
      break;
    dropped += size;
  }
  apr_brigade_destroy(bb);
}

// A refused request is answered at once, whatever of its body is still to
// come (an encoder's may last hours): the answer goes out, a bounded part
// of the rest is dropped, and the connection closes without httpd's
// lingering read, which would take the rest of the body for 30 s more
// before the client heard anything.
int answer_at_once(request_rec* r, int status, char const* text)
{
  send_error_text(r, status, text);
  drop_connection(r);
  if(ap_rflush(r) == APR_SUCCESS)
    drop_rest_of_body(r);
  r->connection->aborted = 1;
  return OK;
}

// The publishing point a push goes to, as its URL names it: the path up
// to its server manifest (/live/cam/cam.isml of
// /live/cam/cam.isml/Streams(cam.ismv)).
std::string point_path(request_rec const* r)
{
  std::string_view const uri = r->uri != nullptr ? r->uri : "";
  std::string_view const manifest = ".isml";
  for(std::size_t at = uri.find(manifest); at != std::string_view::npos;
      at = uri.find(manifest, at + 1))
  {
    std::size_t const end = at + manifest.size();
    if(end == uri.size() || uri[end] == '/')
      return std::string(uri.substr(0, end));
  }
  return std::string(uri);
}

std::string point_label(request_rec const* r)
{
  return "publishing point " + point_path(r) + ": ";
}

// The core's lines of a push name its publishing point: a stream name
// alone (Streams(cam.ismv)) is the same in every point.
void ingest_log_callback(void* data, int level, char const* text)
{
  auto const* r = static_cast<request_rec const*>(data);
  if(r == nullptr || text == nullptr || !log_enabled_r(r, apache_log_level(level)))
    return;
  context_log_callback(data, level, (point_label(r) + text).c_str());
}

// The log keeps where in the program a check failed, and names the point;
// the encoder is told only what is wrong with its body.
int refused_chunk(request_rec* r, int status, char const* text)
{
  log_r(r, answer_apache_log_level(status), "KVX: ingest into %s refused the body: %d %s%s",
        masked(r->pool, r->filename), status, point_label(r).c_str(), text);
  return answer_at_once(r, status, without_source_locations(text).c_str());
}

bool is_success(int status)
{
  return status >= 200 && status <= 299;
}

// The body cut short: the sink refused a chunk (its status), or the
// client's bytes could not be read (status 0, with the input filters'
// status in `read`).
struct body_failure_t
{
  int status = HTTP_OK;
  apr_status_t read = APR_SUCCESS;
};

// Hands the data buckets of `bb` to the sink as the input filters made
// them: the bytes are not copied into a buffer of our own first. Sets
// `ended` at the end-of-stream bucket; false when the body failed.
bool feed_buckets(body_sink_t const& sink, apr_bucket_brigade* bb, bool& ended,
                  apr_off_t& read_length, body_failure_t& failure)
{
  for(apr_bucket* b = APR_BRIGADE_FIRST(bb); b != APR_BRIGADE_SENTINEL(bb);
      b = APR_BUCKET_NEXT(b))
  {
    if(APR_BUCKET_IS_EOS(b))
    {
      ended = true;
      return true;
    }
    if(APR_BUCKET_IS_METADATA(b))
      continue;
    char const* data = nullptr;
    apr_size_t size = 0;
    apr_status_t const read = apr_bucket_read(b, &data, &size, APR_BLOCK_READ);
    if(read != APR_SUCCESS)
    {
      failure = body_failure_t{ 0, read };
      return false;
    }
    if(size == 0)
      continue;
    auto const* first = reinterpret_cast<uint8_t const*>(data);
    failure.status = sink(first, first + size);
    if(!is_success(failure.status))
      return false;
    read_length += static_cast<apr_off_t>(size);
  }
  return true;
}

// Reads the body and hands it on until its end or a failure, which it
// returns (status HTTP_OK: the whole body went to the sink).
// What is there without waiting, else (after the pause is told) what the
// client sends next.
apr_status_t read_brigade(request_rec* r, apr_bucket_brigade* bb,
                          body_pause_t const& pause, body_failure_t& failure)
{
  auto const read = [r, bb](apr_read_type_e block) {
    return ap_get_brigade(r->input_filters, bb, AP_MODE_READBYTES, block,
                          static_cast<apr_off_t>(ingest_chunk_size));
  };
  if(pause)
  {
    apr_status_t const now = read(APR_NONBLOCK_READ);
    if(now == APR_SUCCESS && !APR_BRIGADE_EMPTY(bb))
      return now;
    if(now != APR_SUCCESS && !APR_STATUS_IS_EAGAIN(now))
      return now;
    apr_brigade_cleanup(bb);
    failure.status = pause();
    if(!is_success(failure.status))
      return APR_EGENERAL;
  }
  return read(APR_BLOCK_READ);
}

body_failure_t feed_client_body(request_rec* r, body_sink_t const& sink,
                                body_pause_t const& pause)
{
  body_failure_t failure;
  apr_bucket_brigade* const bb =
    apr_brigade_create(r->pool, r->connection->bucket_alloc);
  bool ended = false;
  while(!ended)
  {
    // A blocking read brings data or the end; an empty answer would only
    // make this loop spin.
    apr_status_t const read = read_brigade(r, bb, pause, failure);
    if(read != APR_SUCCESS || APR_BRIGADE_EMPTY(bb))
    {
      if(is_success(failure.status))
        failure = body_failure_t{ 0, read };
      break;
    }
    bool const fed = feed_buckets(sink, bb, ended, r->read_length, failure);
    // Emptied before any answer: httpd would otherwise log the request as
    // a 400 of its own.
    apr_brigade_cleanup(bb);
    if(!fed)
      break;
  }
  apr_brigade_destroy(bb);
  return failure;
}

// What feeding the body to the stream came to: OK, the status of a body
// that could not be read, or the stream's refusal with its text.
struct fed_t
{
  int status = OK;
  bool refused = false;
  std::string text;
};

fed_t feed_stream(request_rec* r, post_handler_t* stream)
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
    [&] {
      error[0] = '\0';
      return static_cast<int>(post_handler_flush(stream, error, sizeof error));
    },
    unreadable);
  if(status == OK || unreadable)
    return fed_t{ status, false, {} };
  return fed_t{ status, true, error };
}

} // namespace

int ingest_body(request_rec* r, mp4_process_context_t* context)
{
  std::string_view const file =
    context->options_ != nullptr ? context->options_->file : std::string_view();
  context->log_error_callback_ = ingest_log_callback;
  stream_ptr_t stream(create_ingest_stream(context, body_of(file)));
  if(stream == nullptr)
  {
    // The core stored what failed; the handler logs it.
    if(context->result_ == TROV_OK)
    {
      drop_connection(r);
      return HTTP_INTERNAL_SERVER_ERROR;
    }
    int const status = static_cast<int>(trov_result_to_http_status(context->result_));
    log_r(r, answer_apache_log_level(status), "KVX: ingest into %s refused: %d %s%s",
          masked(r->pool, r->filename), status, point_label(r).c_str(), context->result_text_);
    return answer_at_once(r, status, context->result_text_);
  }
  fed_t const fed = feed_stream(r, stream.get());
  // Freed before a refusal is answered: the encoder that reconnects at
  // once finds the stream let go.
  stream.reset();
  return fed.refused ? refused_chunk(r, fed.status, fed.text.c_str()) : fed.status;
}

int feed_request_body(request_rec* r, body_sink_t const& sink, bool& unreadable)
{
  return feed_request_body(r, sink, body_pause_t(), unreadable);
}

int feed_request_body(request_rec* r, body_sink_t const& sink,
                      body_pause_t const& pause, bool& unreadable)
{
  unreadable = false;
  int const setup = ap_setup_client_block(r, REQUEST_CHUNKED_DECHUNK);
  if(setup != OK)
    return setup;
  body_failure_t failure;
  if(ap_should_client_block(r) != 0)
    failure = feed_client_body(r, sink, pause);
  if(failure.status == HTTP_OK)
  {
    uint8_t const end_of_body = 0;
    failure.status = sink(&end_of_body, &end_of_body);
  }
  if(is_success(failure.status))
    return OK;
  drop_connection(r);
  if(failure.status == 0)
  {
    unreadable = true;
    // A client too slow for the server's limits (mod_reqtimeout's, or
    // Timeout) timed out; any other break of the body stays the client's
    // bad request.
    if(APR_STATUS_IS_TIMEUP(failure.read))
    {
      log_r(r, APLOG_INFO, "KVX: the body of a request to %s timed out",
            masked(r->pool, r->filename));
      return HTTP_REQUEST_TIME_OUT;
    }
    log_r(r, APLOG_INFO, "KVX: the body of a request to %s could not be "
          "read", masked(r->pool, r->filename));
    return HTTP_BAD_REQUEST;
  }
  return failure.status;
}

} // namespace httpd
} // namespace trov
