#include "request/kept_manifest.h"

#include "core/mp4_time.h"
#include "core/mp4_version.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "mp4/cache/track_index_cache.h"
#include "request/answer_key.h"
#include "request/kept_record.h"

#include <algorithm>
#include <memory>

namespace trov {

namespace {

// Larger answers (a playlist of a very long presentation is some hundred
// kilobytes) are made again rather than crowd out the indexes.
constexpr std::size_t max_kept_answer = std::size_t(4) << 20;

// The longest a live point's answer is kept, however long it says it lasts:
// it is checked against the point's database on every request anyway, and
// a second spares nearly all the work when many players ask at once, while
// anything of the answer that follows the clock without a commit (a window
// that slides on its own) is at most that late.
constexpr uint64_t max_live_keeping_us = 1000000;

struct kept_answer_t : cached_record_t
{
  answer_sources_t sources_;
  std::string body_;
  // The response's header values; expires_ is kept relative to the time
  // the request started, as the writers compute it from the clock.
  buckets_t header_{};
  int64_t expires_after_ = 0;
  // An answer of a live point: served only before this time (the clock of
  // the requests' start times), with its own absolute expiry, since it
  // describes the point as it was, not as the request finds it.
  uint64_t keep_until_ = 0;
  // Where the answer carries the time of its making (clock_size_ bytes at
  // clock_at_), which each sending writes afresh; no size for none.
  std::size_t clock_at_ = 0;
  std::size_t clock_size_ = 0;

  std::size_t memory_size() const override
  {
    return sizeof(*this) + body_.capacity() + sources_memory_size(sources_);
  }
};

// Until when an answer made from `sources` may be served again: 0 for no
// bound but its sources; for a live point's that is not settled, its expiry
// and at most max_live_keeping_us. False when it may not be kept at all.
bool keeping_bound(mp4_process_context_t const& context, answer_sources_t const& sources,
                   uint64_t& keep_until)
{
  keep_until = 0;
  if(!is_live_point(context))
    return true;
  // A live answer made without its database (a road that does not note
  // it) would not see the point change.
  if(sources.databases_.empty())
    return false;
  // An ended point's answer stands until the next commit (a new push of a
  // point that restarts, a purge), which its databases show.
  if(sources.settled_)
    return true;
  keep_until = context.start_time_ + max_live_keeping_us;
  uint64_t const expires = context.buckets_->expires_;
  if(expires != 0)
    keep_until = std::min(keep_until, expires);
  return keep_until > context.start_time_;
}

// Only bytes in memory: file ranges and transforms are sent from their
// sources, and a body that large is not kept.
bool read_body(buckets_t* buckets, std::string& body)
{
  uint64_t const size = buckets_size(buckets);
  if(size > max_kept_answer)
    return false;
  for(bucket_t* link = buckets->head_->next(); link != buckets->head_;
      link = link->next())
  {
    uint32_t const kind = link->kind();
    if(kind != bucket_kind_heap && kind != bucket_kind_iobf)
      return false;
  }
  body.resize(static_cast<std::size_t>(size));
  if(size != 0)
    buckets_flatten_to_buffer(buckets, reinterpret_cast<uint8_t*>(body.data()));
  return true;
}

// Where the answer's body carries the time of its making: only a live
// point's answer (kept for at most a second, as everything else of it that
// follows the clock) may carry it, and only once, so that each sending
// writes its own time there. A time noted but not written (an MPD that
// became static once the time was taken) leaves nothing to write afresh.
// False when it may not be kept.
bool find_clock_text(kept_answer_t& answer, answer_sources_t const& sources)
{
  std::string const& text = sources.clock_text_;
  if(text.empty())
    return true;
  if(answer.keep_until_ == 0)
    return false;
  std::size_t const at = answer.body_.find(text);
  if(at == std::string::npos)
    return true;
  if(answer.body_.find(text, at + 1) != std::string::npos)
    return false;
  answer.clock_at_ = at;
  answer.clock_size_ = text.size();
  return true;
}

// The kept body as the response's, with the time of this sending where the
// answer carries the time of its making, and then the tag of these bytes.
void send_kept_body(kept_answer_t const& answer, buckets_t& response)
{
  std::string const& body = answer.body_;
  if(answer.clock_size_ == 0)
  {
    buckets_insert_tail(&response, bucket_t::heap_create(body.data(), body.size()));
    return;
  }
  std::string const now = to_iso8601(get_current_time_us());
  std::size_t const rest = answer.clock_at_ + answer.clock_size_;
  std::string bytes;
  bytes.reserve(body.size() - answer.clock_size_ + now.size());
  bytes.append(body, 0, answer.clock_at_).append(now).append(body, rest, std::string::npos);
  buckets_insert_tail(&response, bucket_t::heap_create(bytes.data(), bytes.size()));
  buckets_set_etag(&response, create_version_tag());
}

kept_sending_t send_kept_answer(mp4_process_context_t& context, std::string const& key)
{
  std::shared_ptr<kept_answer_t const> const answer =
    std::dynamic_pointer_cast<kept_answer_t const>(
      track_index_cache_t::instance().find_record(key));
  if(answer == nullptr)
    return kept_sending_t::missing;
  bool const outlived = answer->keep_until_ != 0 && context.start_time_ >= answer->keep_until_;
  if(outlived || !are_sources_unchanged(answer->sources_))
  {
    track_index_cache_t::instance().replace_record(key, nullptr);
    return kept_sending_t::missing;
  }

  buckets_t& response = *context.buckets_;
  buckets_clear(&response);
  copy_answer_header(answer->header_, response);
  send_kept_body(*answer, response);
  // A stored presentation's answer expires as far from its request as the
  // first one did; a live point's keeps its own time.
  if(answer->header_.expires_ != 0 && answer->keep_until_ == 0)
    response.expires_ = static_cast<uint64_t>(static_cast<int64_t>(context.start_time_) +
                                              answer->expires_after_);
  context.result_ = TROV_OK;
  return kept_sending_t::sent;
}

void keep_answer(mp4_process_context_t const& context, std::string const& key,
                 made_answer_t const& made)
{
  answer_sources_t const& sources = made.sources_;
  buckets_t* const response = context.buckets_;
  if(!is_repeatable_answer(context, sources) || is_weak_tag(response->etag_))
    return;

  uint64_t keep_until = 0;
  if(!keeping_bound(context, sources, keep_until))
    return;
  auto answer = std::make_shared<kept_answer_t>();
  if(!read_body(response, answer->body_))
    return;
  answer->keep_until_ = keep_until;
  if(!find_clock_text(*answer, sources))
    return;
  answer->sources_.files_ = sources.files_;
  answer->sources_.databases_ = sources.databases_;
  copy_answer_header(*response, answer->header_);
  answer->expires_after_ = static_cast<int64_t>(response->expires_) -
                           static_cast<int64_t>(context.start_time_);
  track_index_cache_t::instance().replace_record(key, std::move(answer));
}

} // namespace

std::string get_answer_key(mp4_process_context_t const& context)
{
  if(!may_keep_read(context) || !names_manifest(context))
    return std::string();
  return make_answer_key("answer\n", context);
}

kept_kind_t const kept_manifest = { &get_answer_key, &send_kept_answer, &keep_answer, false };

} // namespace trov
