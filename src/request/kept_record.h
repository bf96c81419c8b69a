#ifndef QUILLON_REQUEST_KEPT_RECORD_H
#define QUILLON_REQUEST_KEPT_RECORD_H

// What every kind of kept answer holds alike: bytes shared by every answer
// that sends them, the header the answer goes out with, and the size of
// the sources it is told current by.

#include "core/mp4_process_context.h"
#include "io/answer_sources.h"
#include "io/mp4_handler_io.h"
#include "io/output_buckets.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace trov {

/// Kept bytes, sent by every answer as a read-only view of them, so that
/// many answers at once hold them once, not once each.
class kept_bytes_t : public io_cached_range
{
public:
  explicit kept_bytes_t(std::string bytes);

  uint8_t* data() override;

  std::string bytes_;
};

/// Adds to `response` a link that sends the whole of `bytes`.
void insert_kept_bytes(buckets_t& response, std::shared_ptr<kept_bytes_t> const& bytes);

/// Whether the context's finished answer, made from `sources`, may be
/// sent again: the request succeeded, nothing went in that a later request
/// may not see the same way, and it is no redirect.
bool is_repeatable_answer(mp4_process_context_t const& context, answer_sources_t const& sources);

/// The header values of a response that a kept answer gives again: all
/// but Location, which none has.
void copy_answer_header(buckets_t const& from, buckets_t& to);

/// A weak entity tag (the answer's files were being written).
bool is_weak_tag(char const* etag);

/// The bytes that `sources`, as a kept answer holds them, take besides
/// their record.
std::size_t sources_memory_size(answer_sources_t const& sources);

} // namespace trov

#endif
