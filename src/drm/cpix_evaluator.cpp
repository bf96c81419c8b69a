#include "drm/cpix_evaluator.h"

#include "core/mp4_exception.h"

namespace trov {
namespace cpix {

cpix_evaluator_t::cpix_evaluator_t(cpix_t const& document)
  : document_(document)
{
}

optional<cpix_result_t> cpix_evaluator_t::evaluate(trak_t const& /* trak */,
                                                   bool /* allow_unencrypted */) const
{
  TROV_NOT_YET("trov::cpix::cpix_evaluator_t::evaluate");
}

std::vector<timespan_result_t>
cpix_evaluator_t::evaluate_timespans(trak_t const& /* trak */,
                                     scaled_timespan_t const& /* span */,
                                     bool /* allow_unencrypted */) const
{
  TROV_NOT_YET("trov::cpix::cpix_evaluator_t::evaluate_timespans");
}

optional<cpix_result_t>
cpix_evaluator_t::evaluate_kid(uint128_t const& /* kid */,
                               bool /* allow_unencrypted */) const
{
  TROV_NOT_YET("trov::cpix::cpix_evaluator_t::evaluate_kid");
}

} // namespace cpix
} // namespace trov
