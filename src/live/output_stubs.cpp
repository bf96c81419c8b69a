// Publishing-point operations that are not built yet: each fails loudly,
// naming itself, until its own file replaces it here.

#include "core/mp4_exception.h"
#include "live/pubpoint_api.h"
namespace trov {

pubpoint_api_t::pubpoint_api_t(mp4_process_context_t& context, uint32_t method)
  : context_(context), method_(method)
{
}

int pubpoint_api_t::handle(uint8_t const*, uint8_t const*)
{
  TROV_NOT_YET("trov::pubpoint_api_t::handle");
}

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
  delete handler;
}

} // namespace trov
