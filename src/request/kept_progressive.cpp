/*
 * Ties progressive answers to the run functions, with the process-wide cache instance passed to
 * both sending and keeping.
 */
#include "request/kept_progressive.h"

#include "mp4/cache/track_index_cache.h"
#include "request/answer_key.h"
#include "request/kept_runs.h"

namespace trov {

namespace {

kept_sending_t send_kept_progressive(mp4_process_context_t& context, std::string const& key)
{
  return send_kept_runs(context, track_index_cache_t::instance(), key);
}

void keep_progressive(mp4_process_context_t const& context, std::string const& key,
                      made_answer_t const& made)
{
  track_index_cache_t& cache = track_index_cache_t::instance();
  // Only other_body leaves a record without a head, which makes later requests return afresh
  // instead of missing. An unnoted file leaves nothing.
  if(may_keep_runs(context, key, made.sources_) &&
     keep_runs(cache, key, context, made.sources_) == runs_keeping_t::other_body)
    keep_made_afresh(cache, key, context, made.sources_);
}

} // namespace

std::string get_progressive_answer_key(mp4_process_context_t const& context)
{
  if(!may_keep_read(context) || is_live_point(context))
    return std::string();
  // The prefix differs from the manifests' "answer\n", since both kinds share one cache.
  return make_answer_key("progressive\n", context);
}

kept_kind_t const kept_progressive = { &get_progressive_answer_key, &send_kept_progressive,
                                       &keep_progressive, false };

} // namespace trov
