// The manifest asks for the request's option pairs through a function it
// declares; the request entry owns the options, so it answers here.
#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "request/mp4_options.h"

namespace trov {

url_args_t const& get_request_option_pairs(mp4_process_context_t const& context)
{
  static url_args_t const none;
  return context.options_ == nullptr ? none : context.options_->args;
}

} // namespace trov
