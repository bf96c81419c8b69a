#include "request/stored_flv.h"

#include "core/mp4_exception.h"
#include "core/mp4_options.h"
#include "core/mp4_version.h"
#include "io/mp4_handler_io.h"
#include "io/mp4_handler_io_cache.h"
#include "io/output_buckets.h"

#include <algorithm>

namespace trov {

namespace {

// Read ahead when the resource size is not known yet (a remote file).
constexpr uint32_t size_probe_length = 65536;

uint64_t resource_size(trov_handler_io_t& handler)
{
  if(handler.size_ == trov_handler_io_t::SIZE_UNKNOWN)
  {
    io_ranges_t ranges{ io_range_t{ 0, size_probe_length } };
    handler.prefetch(ranges);
  }
  return handler.size();
}

// The header for an answer that starts inside the file, with the stored
// file's own type flags.
bucket_t* create_flv_header(trov_handler_io_t& handler, uint64_t size)
{
  uint8_t header[flv_header_size];
  std::copy(flv_header, flv_header + flv_header_size, header);
  if(size >= flv_header_size)
  {
    io_buf_ptr const stored = handler.get_io_buf(0, flv_header_size);
    uint8_t const* bytes = stored->data();
    if(stored->size() == flv_header_size && bytes[0] == 'F' &&
       bytes[1] == 'L' && bytes[2] == 'V')
      header[4] = bytes[4] & 0x05;
  }
  return bucket_t::heap_create(header, flv_header_size);
}

} // namespace

void output_flv(mp4_process_context_t& context, url_t const& url)
{
  buckets_t* const buckets = context.buckets_;
  buckets->content_type_ = "video/x-flv";

  uint64_t const begin = context.options_->begin;
  uint64_t const offset = begin == mp4_options_time_unset ? 0 : begin;

  trov_handler_io_t& handler = context.handler_io_cache_->get_handler_io(url);
  uint64_t const size = resource_size(handler);
  if(offset >= size)
    throw exception(TROV_400, "BAD_REQUEST");

  if(offset != 0)
    buckets_insert_tail(buckets, create_flv_header(handler, size));
  buckets_insert_tail(buckets,
                      bucket_t::file_create(&handler, offset, size - offset));
  // The whole file goes out under the file's own tag; from an offset on it
  // is another entity, and under the file's tag a download resumed with
  // If-Range would join the two.
  if(offset != 0)
    buckets_set_etag(buckets, create_version_tag());
}

} // namespace trov
