/*
 * Finds the first PMT and the nearest PAT before it with mpegts_psi_scanner, and writes that byte
 * range ahead of the stream.
 */
#include "input/mpegts_psi_first.h"

#include "input/mpegts_reader.h"
#include "io/bucket_writer.h"

#include <utility>

namespace trov {

namespace {

struct psi_range_t
{
  uint64_t offset_ = 0;
  uint32_t size_ = 0;
};

psi_range_t find_psi_range(buckets_t* buckets)
{
  psi_range_t found;
  mpegts_psi_scanner scanner([&found](uint64_t offset, uint32_t size) {
    found.offset_ = offset;
    found.size_ = size;
    return TROV_STOP;
  });
  // insert takes over its list, so the scanner gets a copy.
  scanner.insert(buckets_copy(buckets));
  return found;
}

} // namespace

void prepend_psi(unique_buckets_ptr& buckets)
{
  psi_range_t const psi = find_psi_range(buckets.get());
  // Offset 0 means either nothing found or a PAT already in front.
  if(psi.offset_ == 0)
    return;
  unique_buckets_ptr result = buckets_create();
  bucket_writer writer(result.get(), 0);
  writer.write(buckets.get(), psi.offset_, psi.size_);
  writer.write_owned_buckets(std::move(buckets));
  buckets = std::move(result);
}

} // namespace trov
