#include "quillon_core.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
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

// The ingest streams are not part of the core yet: a push fails loudly as
// not implemented.
post_handler_t* create_ingest_stream(mp4_process_context_t* context,
                                     ingest_body_t) noexcept
{
  try
  {
    throw exception(TROV_NOT_IMPLEMENTED, "trov::pubpoint_input_stream_init");
  }
  catch(...)
  {
    store_current_exception(context);
    return nullptr;
  }
}

} // namespace httpd
} // namespace trov
