#include "drm/cpix_evaluate.h"

#include "core/mp4_exception.h"
#include "core/mp4_hash.h"
#include "drm/cpix_evaluator.h"

#include <cstdint>

namespace trov {

// Built afresh per call: nothing of a document outlives the request.
optional<cpix::cpix_result_t> cpix_evaluate(cpix::cpix_t const& document,
                                            trak_t const& trak,
                                            bool allow_unencrypted)
{
  return cpix::cpix_evaluator_t(document).evaluate(trak, allow_unencrypted);
}

optional<cpix::cpix_result_t> cpix_evaluate_kid(cpix::cpix_t const& document,
                                                uint128_t const& kid,
                                                bool allow_unencrypted)
{
  return cpix::cpix_evaluator_t(document).evaluate_kid(kid, allow_unencrypted);
}

uint128_t get_iv_or_random(cpix::cpix_result_t const& key)
{
  if(key.explicit_iv_)
    return *key.explicit_iv_;
  uint8_t bytes[16];
  get_random_bytes(bytes, sizeof bytes);
  uint64_t high = 0;
  uint64_t low = 0;
  for(int i = 0; i != 8; ++i)
  {
    high = high << 8 | bytes[i];
    low = low << 8 | bytes[8 + i];
  }
  return uint128_t(high, low);
}

} // namespace trov
