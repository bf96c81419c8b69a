#include "request/kept_live_segment.h"

#include "core/mp4_version.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "request/answer_cache.h"
#include "request/answer_key.h"
#include "request/kept_record.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace trov {

namespace {

struct kept_live_segment_t : cached_record_t
{
  answer_sources_t sources_;
  std::shared_ptr<kept_bytes_t> body_;
  buckets_t header_{};

  std::size_t memory_size() const override
  {
    return sizeof(*this) + sizeof(kept_bytes_t) + body_->bytes_.capacity() +
           sources_memory_size(sources_);
  }
};

// A live segment of a 1080p stream is some megabytes; larger ones are made
// afresh.
constexpr std::size_t max_kept_live_segment = std::size_t(16) << 20;

bool may_keep_bucket(uint32_t kind)
{
  return kind == bucket_kind_heap || kind == bucket_kind_iobf || kind == bucket_kind_file;
}

// The whole body read into one block: bytes in memory and ranges of stored
// files alike (the files' bytes are those of the fragments its checks
// stand for).
std::shared_ptr<kept_bytes_t> read_live_segment(buckets_t* buckets)
{
  uint64_t const size = buckets_size(buckets);
  if(size == 0 || size > max_kept_live_segment)
    return nullptr;
  for(bucket_t* link = buckets->head_->next(); link != buckets->head_; link = link->next())
  {
    if(!may_keep_bucket(link->kind()))
      return nullptr;
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  buckets_flatten_to_buffer(buckets, reinterpret_cast<uint8_t*>(bytes.data()));
  return std::make_shared<kept_bytes_t>(std::move(bytes));
}

// The files whose versions a kept segment compares: those its checks do not
// stand for (the .isml, a file looked for and not found).
std::vector<std::pair<std::string, std::string>> unchecked_files(answer_sources_t const& sources)
{
  std::vector<std::pair<std::string, std::string>> files;
  for(auto const& file : sources.files_)
  {
    if(std::find(sources.checked_files_.begin(), sources.checked_files_.end(), file.first) ==
       sources.checked_files_.end())
      files.push_back(file);
  }
  return files;
}

// The tag of the kept bytes themselves. The answer made afresh tags the
// samples it sends from the media files by those files' identity, which
// moves with every append (and is weak while they are being written); the
// kept bytes no longer depend on the files, and their tag stays while they
// are sent again.
void set_kept_etag(kept_live_segment_t& segment)
{
  unique_buckets_ptr bytes = buckets_create();
  bytes->content_type_ = segment.header_.content_type_;
  buckets_insert_tail(bytes.get(), bucket_t::heap_create(segment.body_->bytes_.data(),
                                                         segment.body_->bytes_.size()));
  buckets_set_etag(bytes.get(), create_version_tag());
  std::memcpy(segment.header_.etag_, bytes->etag_, sizeof(segment.header_.etag_));
}

bool are_checks_holding(answer_sources_t const& sources)
{
  for(auto const& check : sources.checks_)
  {
    if(!check->holds())
      return false;
  }
  return true;
}

void keep_live_segment(mp4_process_context_t const& context, std::string const& key,
                       made_answer_t const& made)
{
  answer_sources_t const& sources = made.sources_;
  buckets_t* const response = context.buckets_;
  // Only what the checks cover entirely, and headers that do not follow
  // the clock (an expiry belongs to a provisional answer).
  if(!is_repeatable_answer(context, sources) || sources.provisional_ || sources.checks_.empty() ||
     response->expires_ != 0)
    return;
  auto segment = std::make_shared<kept_live_segment_t>();
  segment->body_ = read_live_segment(response);
  if(segment->body_ == nullptr)
    return;
  segment->sources_.files_ = unchecked_files(sources);
  segment->sources_.checks_ = sources.checks_;
  copy_answer_header(*response, segment->header_);
  set_kept_etag(*segment);
  live_segment_cache().replace_record(key, std::move(segment));
}

kept_sending_t send_kept_live_segment(mp4_process_context_t& context, std::string const& key)
{
  std::shared_ptr<kept_live_segment_t const> const segment =
    std::dynamic_pointer_cast<kept_live_segment_t const>(
      live_segment_cache().find_record(key));
  if(segment == nullptr)
    return kept_sending_t::missing;
  if(!are_sources_unchanged(segment->sources_) || !are_checks_holding(segment->sources_))
  {
    live_segment_cache().replace_record(key, nullptr);
    return kept_sending_t::missing;
  }
  buckets_t& response = *context.buckets_;
  buckets_clear(&response);
  insert_kept_bytes(response, segment->body_);
  copy_answer_header(segment->header_, response);
  context.result_ = TROV_OK;
  return kept_sending_t::sent;
}

} // namespace

std::string get_live_segment_key(mp4_process_context_t const& context)
{
  if(!may_keep_read(context) || !is_live_point(context) || names_manifest(context))
    return std::string();
  return make_answer_key("live-segment\n", context);
}

kept_kind_t const kept_live_segment = { &get_live_segment_key, &send_kept_live_segment,
                                        &keep_live_segment, false };

} // namespace trov
