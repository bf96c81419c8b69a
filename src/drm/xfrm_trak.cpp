#include "drm/xfrm_trak.h"

#include "core/mp4_exception.h"

namespace trov {

void xfrm_trak(trak_t&, uint32_t, uint128_t const&, uint128_t const&)
{
  TROV_NOT_YET("trov::xfrm_trak");
}

} // namespace trov
