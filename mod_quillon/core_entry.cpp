/*
 * Puts the core's query parsing, request processing and ingest set-up behind noexcept functions,
 * so that an exception thrown while parsing or processing comes back as the HTTP status from
 * store_current_exception.
 */
#include "quillon_core.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "live/ingest/pubpoint_ingest.h"
#include "request/mp4_process.h"

#include <cstring>
#include <exception>

namespace trov {
namespace httpd {

int parse_request_query(mp4_process_context_t* context, char const* query,
                        std::size_t length) noexcept
{
  try
  {
    // A query refused without a throw gives 400; a throw takes its status from the stored
    // exception instead.
    return context->options_->parse(query, length) ? 0 : 400;
  }
  catch(...)
  {
    return store_current_exception(context);
  }
}

int run_request(mp4_process_context_t* context) noexcept
{
  try
  {
    return mp4_process(context);
  }
  catch(...)
  {
    return store_current_exception(context);
  }
}

post_handler_t* create_ingest_stream(mp4_process_context_t* context,
                                     ingest_body_t body) noexcept
{
  switch(body)
  {
  case ingest_body_t::hls_playlist:
    return pubpoint_mpegts_stream_init(context, 1);
  case ingest_body_t::mpegts:
    return pubpoint_mpegts_stream_init(context, 0);
  // Goes on to the return below the switch, as does a value outside the enumerators.
  case ingest_body_t::fragmented_mp4:
    break;
  }
  return pubpoint_input_stream_init(context);
}

} // namespace httpd
} // namespace trov
