#include "transcode/mfx_api.h"

#include "transcode/mfx_hw_dispatcher.h"
#include "transcode/mfx_soft_runtime.h"

namespace trov {

mfx_api_t create_mfx_api(uint32_t engine_mode)
{
  // Auto opens the software runtime exactly as software does.
  return engine_mode == 2 ? load_mfx_dispatcher() : create_soft_mfx_api();
}

} // namespace trov
