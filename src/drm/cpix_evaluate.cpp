#include "drm/cpix_evaluate.h"

#include "core/mp4_exception.h"
#include "core/mp4_hash.h"

#include <cstdint>

namespace trov {

optional<cpix::cpix_result_t> cpix_evaluate(cpix::cpix_t const&, trak_t const&, bool)
{
  TROV_NOT_YET("trov::cpix_evaluate");
}

optional<cpix::cpix_result_t> cpix_evaluate_kid(cpix::cpix_t const&, uint128_t const&, bool)
{
  TROV_NOT_YET("trov::cpix_evaluate_kid");
}

} // namespace trov
