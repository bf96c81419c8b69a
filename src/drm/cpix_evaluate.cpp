/*
 * Answers a key lookup, by track or by key id, with an evaluator that lives for one call. Building
 * it checks keys, systems and rules against each other, so a contradiction throws even when it
 * concerns another key than the one asked for.
 */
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

} // namespace trov
