#include "io/output_buckets_file.h"

#include "core/mp4_exception.h"
#include "core/mp4_mime_type.h"
#include "core/mp4_platform.h"
#include "core/mp4_process_context.h"
#include "core/mp4_url_file.h"
#include "core/mp4_util.h"
#include "io/corebuf.h"
#include "io/mp4_data_url.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "io/mp4_handler_io_http.h"
#include "io/pipe_reader.h"
#include "io/temporary_file.h"

#include <string>

namespace trov {

namespace {

// The number of bytes read ahead when a chain runs to the end of a resource
// of unknown size: it tells the handler the size and serves the first box
// headers.
constexpr uint32_t prefetch_size = 65536;

// The same for a resource whose size opening told (a local file): one page,
// for the first box headers that every scan of the file reads. Whatever
// else a reader needs (a movie box it does not have kept, the bytes it
// serves) it reads where it lies.
constexpr uint32_t sized_prefetch_size = 4096;

// A URL that names a file on this machine: a file URL or a plain absolute
// path.
bool is_local_file(url_t const& url)
{
  return url.is_file() || (url.scheme_.empty() && url.is_path_absolute());
}

} // namespace

unique_buckets_ptr buckets_file_create(mp4_process_context_t* context,
                                       url_t const& url, uint64_t offset,
                                       uint64_t size)
{
  if(log_enabled(context, log_level_debug))
  {
    std::string text = "buckets_file_create(";
    text += url.is_data() ? std::string("data")
                          : redact_http_text(url.to_string());
    if(offset != 0 || size != UINT64_MAX)
      text += "," + to_decimal_u64(offset) + "," + to_decimal_u64(size);
    text += ")";
    context->log_debug(text);
  }

  unique_buckets_ptr buckets = buckets_create();
  char const* const mime_type = get_mime_type(url);
  if(*mime_type != '\0')
    buckets->content_type_ = mime_type;

  if(url.is_stdin())
  {
    buckets_insert_tail(buckets.get(), bucket_t::stream_create(
                                         std::make_unique<pipe_reader_t>()));
    buckets_flatten(buckets.get());
    return buckets;
  }

  if(url.is_data())
  {
    TROV_ASSERT(offset == 0 && size == UINT64_MAX);
    corebuf payload;
    data_url_extract(url, &payload);
    if(payload.size() != 0)
      buckets_insert_tail(buckets.get(),
                          bucket_t::heap_create(payload.data(), payload.size()));
    return buckets;
  }

  TROV_ASSERT(context != nullptr && context->handler_io_cache_ != nullptr);
  trov_handler_io_t& handler = context->handler_io_cache_->get_handler_io(url);

  if(size == UINT64_MAX)
  {
    // An empty resource has no range to read ahead.
    if(handler.size_ != 0)
    {
      uint32_t const ahead = handler.size_ == trov_handler_io_t::SIZE_UNKNOWN
                               ? prefetch_size
                               : sized_prefetch_size;
      io_ranges_t ranges{ io_range_t{ 0, ahead } };
      handler.prefetch(ranges);
    }
    uint64_t const total = handler.size();
    size = offset < total ? total - offset : 0;
  }

  // A link must hold bytes: an empty one could be neither read nor written.
  if(size != 0)
    buckets_insert_tail(buckets.get(),
                        bucket_t::file_create(&handler, offset, size));
  return buckets;
}

unique_buckets_ptr buckets_stdin_create()
{
  return buckets_stream_create(std::make_unique<pipe_reader_t>());
}

unique_buckets_ptr buckets_stream_create(
  std::unique_ptr<bucket_stream_reader_t> reader)
{
  unique_buckets_ptr buckets = buckets_create();
  buckets_insert_tail(buckets.get(), bucket_t::stream_create(std::move(reader)));
  return buckets;
}

void buckets_write_url(mp4_process_context_t* context, buckets_t* buckets,
                       url_t const& url)
{
  TROV_ASSERT(buckets != nullptr);
  if(buckets_empty(buckets))
    return;

  TROV_ASSERT(context != nullptr && context->open_handler_callback_ != nullptr);
  std::unique_ptr<trov_handler_io_t> handler(context->open_handler_callback_(
    context, url.to_string().c_str(), io_mode_write));
  TROV_ASSERT(handler != nullptr);

  // Appended to what the resource already holds.
  uint64_t position =
    handler->size_ == trov_handler_io_t::SIZE_UNKNOWN ? 0 : handler->size_;

  bucket_t* const head = buckets->head_;
  while(head->next() != head)
  {
    bucket_t* const link = head->next();
    uint8_t const* data;
    uint64_t size;
    link->read(&data, &size);
    if(size != 0)
    {
      TROV_ASSERT(size < UINT32_MAX);
      handler->write(position, data, static_cast<uint32_t>(size));
    }
    bucket_free(link);
    position += size;
  }
}

void buckets_write_file(mp4_process_context_t* context, buckets_t* buckets,
                        url_t const& url)
{
  if(!is_local_file(url))
  {
    buckets_write_url(context, buckets, url);
    return;
  }

  // Ours alone until it replaces the target: destroying it on failure
  // leaves no half-written file behind and the target untouched.
  std::string const target = create_path_from_url(url);
  temporary_file_t temporary(target);
  // The name added to the target's is plain ASCII: it needs no escaping.
  url_t temporary_url = url;
  temporary_url.path_ += temporary.path().substr(target.size());
  buckets_write_url(context, buckets, temporary_url);
  temporary.replace_target();
}

} // namespace trov
