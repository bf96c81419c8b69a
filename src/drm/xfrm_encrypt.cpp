#include "drm/xfrm_encrypt.h"

#include "core/mp4_exception.h"

namespace trov {

void xfrm_encrypt(mp4_process_context_t&, fragment_samples_t&, trak_t const&, uint128_t&,
                  mp4_writer_options_t const&)
{
  TROV_NOT_YET("trov::xfrm_encrypt");
}

} // namespace trov
