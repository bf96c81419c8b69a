/*
 * Grows a request body one copied chunk at a time, and gives up the whole body as soon as a chunk
 * would take it past the limit.
 */
#include "live/ingest/ingest_body_buffer.h"

#include "core/mp4_exception.h"

#include <string>

namespace trov {

void append_ingest_body(unique_buckets_ptr& body, uint8_t const* first,
                        uint8_t const* last, uint64_t limit, char const* what)
{
  TROV_ASSERT(body && first < last);
  uint64_t const size = static_cast<uint64_t>(last - first);
  // Testing size first keeps limit - size from wrapping below zero.
  if(size > limit || buckets_size(body.get()) > limit - size)
  {
    body.reset();
    throw exception(TROV_API_REQUEST_ENTITY_TOO_LARGE,
                    std::string(what) + " body larger than " +
                      std::to_string(limit) + " bytes");
  }
  buckets_insert_tail(body.get(), bucket_t::heap_create(first, size));
}

} // namespace trov
