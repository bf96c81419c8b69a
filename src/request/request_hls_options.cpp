// The HLS master playlist asks for the request's start_index through a
// function it declares; the request entry owns the options, so it answers
// here.
#include "core/mp4_process_context.h"
#include "hls/master_playlist.h"
#include "request/mp4_options.h"

namespace trov {
namespace hls {

uint32_t get_request_start_index(mp4_process_context_t const& context)
{
  return context.options_ == nullptr ? 0 : context.options_->start_index;
}

} // namespace hls
} // namespace trov
