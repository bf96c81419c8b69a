/*
 * Helpers shared by the kinds of kept answer: they decide whether a finished answer may be
 * repeated, carry its header into and out of a record, send kept bytes and count the memory of its
 * sources.
 */
#include "request/kept_record.h"

#include "io/output_bucket.h"

#include <cstring>
#include <utility>

namespace trov {

// The base is built before bytes_, so the size is read before the string is moved from. It has to
// fit 32 bits, as a head of at most 32 MiB does.
kept_bytes_t::kept_bytes_t(std::string bytes)
  : io_cached_range(0, static_cast<uint32_t>(bytes.size())), bytes_(std::move(bytes))
{
}

uint8_t* kept_bytes_t::data()
{
  return reinterpret_cast<uint8_t*>(bytes_.data());
}

void insert_kept_bytes(buckets_t& response, std::shared_ptr<kept_bytes_t> const& bytes)
{
  uint32_t const size = bytes->size_;
  auto view = std::make_shared<io_buf>(bytes, 0, size);
  buckets_insert_tail(&response, new bucket_t(0, size, new bucket_iobf_t(std::move(view))));
}

bool is_repeatable_answer(mp4_process_context_t const& context, answer_sources_t const& sources)
{
  return context.result_ == TROV_OK && !sources.unrepeatable_ &&
         context.buckets_->location_ == nullptr;
}

void copy_answer_header(buckets_t const& from, buckets_t& to)
{
  to.content_type_ = from.content_type_;
  to.cache_control_ = from.cache_control_;
  std::memcpy(to.etag_, from.etag_, sizeof(to.etag_));
  to.last_modified_ = from.last_modified_;
  to.expires_ = from.expires_;
  to.sunset_ = from.sunset_;
  std::memcpy(to.info1_, from.info1_, sizeof(to.info1_));
  std::memcpy(to.info2_, from.info2_, sizeof(to.info2_));
  std::memcpy(to.link_, from.link_, sizeof(to.link_));
}

bool is_weak_tag(char const* etag)
{
  // Compares two characters only: W/"a1" is weak, while "a1" in plain quotes or an empty tag is
  // not.
  return std::strncmp(etag, "W/", 2) == 0;
}

std::size_t sources_memory_size(answer_sources_t const& sources)
{
  std::size_t bytes = 0;
  for(auto const& file : sources.files_)
    bytes += file.first.capacity() + file.second.capacity();
  for(auto const& database : sources.databases_)
    bytes += sizeof(database) + database.first.capacity();
  for(auto const& check : sources.checks_)
    bytes += check->memory_size();
  return bytes;
}

} // namespace trov
