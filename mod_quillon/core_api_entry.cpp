// The publishing-point REST interface as the glue reaches it: the core's
// own handler, in the module and in the scripted test module alike (its
// answers depend on files, which a test can arrange without a script).

#include "quillon_core.h"

#include "live/admin/pubpoint_api.h"

namespace trov {
namespace httpd {

int create_pubpoint_api(mp4_process_context_t* context, uint32_t method,
                        pubpoint_api_t** api) noexcept
{
  try
  {
    return pubpoint_api_create(api, context, method);
  }
  catch(...)
  {
    return store_current_exception(context);
  }
}

int handle_pubpoint_api(pubpoint_api_t* api, uint8_t const* first,
                        uint8_t const* last) noexcept
{
  try
  {
    return api->handle(first, last);
  }
  catch(...)
  {
    return store_current_exception(&api->context_);
  }
}

void free_pubpoint_api(pubpoint_api_t* api) noexcept
{
  pubpoint_api_free(api);
}

} // namespace httpd
} // namespace trov
