#include "request/mp4_process.h"

#include "core/mp4_exception.h"

int mp4_process(mp4_process_context_t* context)
{
  try
  {
    TROV_NOT_YET("mp4_process");
  }
  catch(...)
  {
    return trov::store_exception_result(*context);
  }
}

namespace trov {

std::string create_version_tag()
{
  TROV_NOT_YET("trov::create_version_tag");
}

} // namespace trov
