#include "io/source_identity.h"

#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "core/mp4_process_context.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "io/mp4_handler_io_file.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"

#include <exception>

namespace trov {

namespace {

// The name of the resource as its identity spells it. A local file is the
// same bytes whatever query a request carried on to its URL (a client's
// token, a cache-buster): leaving the query out keeps every request's
// derived data one entry rather than one per query. A remote resource
// keeps it: the query may select what the far side answers.
std::string resource_name(trov_handler_io_t& handler)
{
  url_t const& url = handler.url();
  bool const local = url.scheme_.empty() || url.is_file();
  if(!local || url.args_.empty())
    return url.to_string();
  url_t bare = url;
  bare.args_.clear();
  return bare.to_string();
}

} // namespace

namespace {

std::string find_handler_identity(trov_handler_io_t& handler)
{
  if(handler.size_ == trov_handler_io_t::SIZE_UNKNOWN)
    return std::string();
  std::string modified;
  if(handler.stat("last_modified", modified) != TROV_OK || modified.empty() ||
     modified == "0")
    return std::string();
  // The same fields as a stored range's entity tag, so both change together.
  std::string identity = resource_name(handler) + '\n' +
                         to_decimal_u64(handler.size()) + ' ' + modified;
  std::string version;
  if(handler.stat("version", version) == TROV_OK && !version.empty())
    identity += '\n' + version;
  return identity;
}

// The file handler that reads a stored file opened read-only, whose
// identity stays what it was when first found; null for any other.
file_handler_base_t const* settled_file_handler(trov_handler_io_t const& handler)
{
  file_handler_base_t const* const file = handler.as_file_handler();
  if(file == nullptr || file->mode() != io_mode_read)
    return nullptr;
  file_t const* const stored = file->stored_file();
  return stored != nullptr && stored->is_read_only() ? file : nullptr;
}

} // namespace

std::string get_handler_identity(trov_handler_io_t& handler)
{
  file_handler_base_t const* const settled = settled_file_handler(handler);
  if(settled != nullptr && !settled->identity_.empty())
    return settled->identity_;
  std::string identity = find_handler_identity(handler);
  if(settled != nullptr)
    settled->identity_ = identity;
  return identity;
}

std::string get_url_identity(mp4_process_context_t& context, url_t const& url)
{
  if(url.is_stdin() || url.is_data() || context.handler_io_cache_ == nullptr)
    return std::string();
  try
  {
    return get_handler_identity(context.handler_io_cache_->get_handler_io(url));
  }
  catch(std::exception const&)
  {
    return std::string();
  }
}

std::string get_source_identity(buckets_t const* buckets)
{
  if(buckets == nullptr)
    return std::string();
  bucket_t const* const head = buckets->head_;
  bucket_t const* const link = head->next();
  if(link == head || link->next() != head)
    return std::string();
  auto* const file = dynamic_cast<bucket_file_t*>(link->bucket_base());
  if(file == nullptr || file->handler_io_ == nullptr)
    return std::string();
  trov_handler_io_t& handler = *file->handler_io_;
  if(handler.size_ == trov_handler_io_t::SIZE_UNKNOWN ||
     file->offset_ + link->offset() != 0 || link->size() != handler.size())
    return std::string();
  return get_handler_identity(handler);
}

} // namespace trov
