// Publishing-point operations that are not built yet: each fails loudly,
// naming itself, until its own file replaces it here.

#include "core/mp4_exception.h"
#include "live/output_pubpoint.h"
#include "live/pubpoint_api.h"
#include "live/pubpoint_state.h"

namespace trov {

char const* pubpoint_get_state(ism_t const&)
{
  // Control must not come back from the macro, since no return statement follows to supply a
  // value.
  TROV_NOT_YET("trov::pubpoint_get_state");
}

void pubpoint_get_statistics(ism_t const&, std::vector<stream_statistics_t>&)
{
  TROV_NOT_YET("trov::pubpoint_get_statistics");
}

trov_result output_pubpoint_state(mp4_process_context_t&, ism_t&)
{
  TROV_NOT_YET("trov::output_pubpoint_state");
}

trov_result output_pubpoint_archive(mp4_process_context_t&, ism_t&)
{
  TROV_NOT_YET("trov::output_pubpoint_archive");
}

trov_result output_pubpoint_statistics(mp4_process_context_t&, ism_t&)
{
  TROV_NOT_YET("trov::output_pubpoint_statistics");
}

pubpoint_api_t::pubpoint_api_t(mp4_process_context_t& context, uint32_t method)
  : context_(context), method_(method)
{
}

int pubpoint_api_t::handle(uint8_t const*, uint8_t const*)
{
  TROV_NOT_YET("trov::pubpoint_api_t::handle");
}

// Turns every exception into a result code, so none reaches the caller. The context must not be
// null, as the failure is stored through it. The handler pointer is left unwritten, so the caller
// must not read a handler from it after a failure.
int pubpoint_api_create(pubpoint_api_t**, mp4_process_context_t* context,
                        uint32_t)
{
  try
  {
    TROV_NOT_YET("trov::pubpoint_api_create");
  }
  catch(...)
  {
    return static_cast<int>(store_exception_result(*context));
  }
}

void pubpoint_api_free(pubpoint_api_t* handler)
{
  // The handler must have come from new; deleting null does nothing.
  delete handler;
}

} // namespace trov
