/*
 * Keeps a finished segment in one of two forms, its writer's plan if there is one, else its runs,
 * and answers later requests from whichever is found. Runs lie under the request's key, plans
 * under a second key derived from it.
 */
#include "request/kept_stored_segment.h"

#include "core/mp4_options.h"
#include "request/answer_cache.h"
#include "request/answer_key.h"
#include "request/kept_runs.h"
#include "request/kept_segment_plan.h"
#include "request/output_dispatch.h"

namespace trov {

namespace {

kept_sending_t send_kept_stored_segment(mp4_process_context_t& context, std::string const& key)
{
  // Any result but sent, afresh included, falls through to the plan and then counts as missing.
  if(send_kept_runs(context, stored_segment_cache(), key) == kept_sending_t::sent ||
     send_kept_segment_plan(context, get_segment_plan_key(key)))
    return kept_sending_t::sent;
  return kept_sending_t::missing;
}

void keep_stored_segment(mp4_process_context_t const& context, std::string const& key,
                         made_answer_t const& made)
{
  // With a plan, runs are not tried, even if keep_segment_plan declines it.
  if(made.plan_ != nullptr)
    keep_segment_plan(context, get_segment_plan_key(key), made.sources_, made.plan_);
  else if(may_keep_stored_segment(context, key, made.sources_))
    keep_runs(stored_segment_cache(), key, context, made.sources_);
}

} // namespace

std::string get_stored_segment_key(mp4_process_context_t const& context)
{
  // A name such as .m3u8 gets no key here; false suffices because live points were just ruled out.
  if(!may_keep_read(context) || is_live_point(context) ||
     may_keep_answer_to(context.options_->file, false))
    return std::string();
  return make_answer_key("stored-segment\n", context);
}

bool may_keep_stored_segment(mp4_process_context_t const& context, std::string const& key,
                             answer_sources_t const& sources)
{
  return may_keep_runs(context, key, sources) && !sources.provisional_ &&
         sources.databases_.empty() && sources.checks_.empty();
}

kept_kind_t const kept_stored_segment = { &get_stored_segment_key, &send_kept_stored_segment,
                                          &keep_stored_segment, true };

} // namespace trov
