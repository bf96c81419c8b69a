// The core's start-up and its failures as the glue reaches them: the same
// in the module and in the scripted test module, whose processes hold the
// real caches and global context too.

#include "quillon_core.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "request/process_start_up.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace trov {
namespace httpd {

namespace {

void tell(char* error, std::size_t size, char const* text)
{
  if(size != 0)
    std::snprintf(error, size, "%s", text);
}

process_settings_t settings_of(int cache_megabytes)
{
  process_settings_t settings;
  if(cache_megabytes >= 0)
    settings.cache_bytes_ = std::size_t(cache_megabytes) << 20;
  return settings;
}

} // namespace

mp4_global_context_t* start_core(int cache_megabytes, char* error,
                                 std::size_t size) noexcept
{
  mp4_global_context_t* global_context = nullptr;
  try
  {
    global_context = mp4_global_context_create();
    apply_process_settings(settings_of(cache_megabytes));
    return global_context;
  }
  catch(std::exception const& e)
  {
    tell(error, size, e.what());
  }
  catch(...)
  {
    tell(error, size, "unknown exception");
  }
  mp4_global_context_destroy(global_context);
  return nullptr;
}

void stop_core(mp4_global_context_t* global_context) noexcept
{
  mp4_global_context_destroy(global_context);
}

int store_current_exception(mp4_process_context_t* context) noexcept
{
  try
  {
    return static_cast<int>(store_exception_result(*context));
  }
  catch(...)
  {
    context->result_ = TROV_500;
    std::strncpy(context->result_text_, "unknown exception",
                 sizeof context->result_text_ - 1);
    context->result_text_[sizeof context->result_text_ - 1] = '\0';
    return static_cast<int>(trov_result_to_http_status(TROV_500));
  }
}

} // namespace httpd
} // namespace trov
