/*
 * Keeps a plan that can write a segment's answer again, and runs it for later requests while the
 * source files are unchanged. Keeping stores the plan with the file versions and the header;
 * sending checks the versions, lets the plan write the body, checks again and only then sets the
 * header. False tells the caller to make the answer itself, with any record found already dropped.
 */
#include "request/kept_segment_plan.h"

#include "io/output_buckets.h"
#include "mp4/cache/track_index_cache.h"
#include "request/answer_cache.h"
#include "request/kept_record.h"
#include "request/kept_stored_segment.h"

#include <exception>

namespace trov {

namespace {

struct kept_plan_t : cached_record_t
{
  answer_sources_t sources_;
  std::shared_ptr<segment_plan_i const> plan_;
  buckets_t header_{};

  std::size_t memory_size() const override
  {
    // plan_ is never null here, since keep_segment_plan refuses a null plan before it makes a
    // record.
    std::size_t bytes = sizeof(*this) + plan_->memory_size();
    for(auto const& file : sources_.files_)
      bytes += file.first.capacity() + file.second.capacity();
    return bytes;
  }
};

// Drops the plan under `key` and empties the response for the answer made
// afresh.
bool drop(mp4_process_context_t& context, std::string const& key)
{
  // A plan can stop after writing part of the body, so the response and the result are both reset
  // before the caller starts over.
  stored_segment_cache().replace_record(key, nullptr);
  buckets_clear(context.buckets_);
  context.result_ = TROV_OK;
  return false;
}

} // namespace

std::string get_segment_plan_key(std::string const& stored_segment_key)
{
  if(stored_segment_key.empty())
    return std::string();
  // The prefix keeps the plan from replacing a record held under the segment's own key in the same
  // cache.
  return "plan\n" + stored_segment_key;
}

bool send_kept_segment_plan(mp4_process_context_t& context, std::string const& key)
{
  if(key.empty())
    return false;
  std::shared_ptr<kept_plan_t const> const kept =
    std::dynamic_pointer_cast<kept_plan_t const>(stored_segment_cache().find_record(key));
  if(kept == nullptr)
    return false;
  if(!are_sources_unchanged(kept->sources_))
    return drop(context, key);
  buckets_clear(context.buckets_);
  try
  {
    if(!kept->plan_->write(context))
      return drop(context, key);
  }
  catch(std::exception const&)
  {
    // Whatever failed is met again, and answered, by the answer made
    // afresh.
    return drop(context, key);
  }
  // Looked at again now that the files were read: a version replaced
  // meanwhile is made afresh.
  if(!are_sources_unchanged(kept->sources_))
    return drop(context, key);
  // Copied after the plan has written, so the kept values win over header values set on the way.
  copy_answer_header(kept->header_, *context.buckets_);
  context.result_ = TROV_OK;
  return true;
}

void keep_segment_plan(mp4_process_context_t const& context, std::string const& key,
                       answer_sources_t const& sources,
                       std::shared_ptr<segment_plan_i const> plan)
{
  if(plan == nullptr || !may_keep_stored_segment(context, key, sources))
    return;
  auto kept = std::make_shared<kept_plan_t>();
  kept->sources_.files_ = sources.files_;
  kept->plan_ = std::move(plan);
  copy_answer_header(*context.buckets_, kept->header_);
  stored_segment_cache().replace_record(key, std::move(kept));
}

} // namespace trov
