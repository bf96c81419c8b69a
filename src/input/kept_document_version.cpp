#include "input/kept_document_version.h"

#include "core/mp4_time.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "io/output_buckets_file.h"
#include "io/remote_version.h"
#include "io/source_identity.h"

#include <exception>

namespace trov {

namespace {

bool is_remote_document(url_t const& url) { return url.is_http() || url.is_https(); }

bool is_local_document(url_t const& url) { return url.scheme_.empty() || url.is_file(); }

} // namespace

document_version_t read_document_version(mp4_process_context_t& context, url_t const& url,
                                         bool heuristic)
{
  document_version_t version;
  if(is_local_document(url))
  {
    version.validator_ = get_url_identity(context, url);
    return version;
  }
  if(!is_remote_document(url) || context.handler_io_cache_ == nullptr)
    return version;
  try
  {
    uint64_t const now = get_current_time_us();
    remote_version_t const answer =
      get_remote_version(context.handler_io_cache_->get_handler_io(url), now, heuristic);
    version.validator_ = answer.validator_;
    version.remote_ = true;
    version.read_at_ = now;
    version.fresh_until_ = now + answer.lifetime_us_;
  }
  catch(std::exception const&)
  {
    // Without a version the document is simply read again next time.
    version = document_version_t();
  }
  return version;
}

bool is_document_current(mp4_process_context_t& context, url_t const& url,
                         document_version_t const& version)
{
  if(version.validator_.empty())
    return false;
  if(!version.remote_)
    return get_url_identity(context, url) == version.validator_;
  // A context that was never started (no start time) has no request to
  // share a read with.
  bool const read_since_this_request_began =
    context.start_time_ != 0 && context.start_time_ <= version.read_at_;
  return read_since_this_request_began || get_current_time_us() < version.fresh_until_;
}

unique_buckets_ptr read_whole_document(mp4_process_context_t& context, url_t const& url)
{
  if(is_remote_document(url) && context.handler_io_cache_ != nullptr)
  {
    trov_handler_io_t& handler = context.handler_io_cache_->get_handler_io(url);
    // Once this request has read it, its size is known and its bytes kept.
    if(handler.size_ == trov_handler_io_t::SIZE_UNKNOWN)
    {
      io_ranges_t whole{io_range_t{0, UINT32_MAX}};
      handler.prefetch(whole);
    }
  }
  return buckets_file_create(&context, url, 0, UINT64_MAX);
}

} // namespace trov
