#ifndef QUILLON_FUZZ_FUZZ_SAMPLES_H
#define QUILLON_FUZZ_FUZZ_SAMPLES_H

// A track's samples made from pieces of the fuzzer's input, for targets
// that drive a transcoding stage through a sample source.

#include "input/mp4_sample_source.h"
#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace trov {
namespace fuzz {

/// A source over `trak` whose samples are the byte runs in order, each
/// lasting `duration` ticks with sample description index 1.
inline unique_sample_source_ptr
samples_source(trak_t trak, std::vector<std::vector<uint8_t>> const& samples,
               uint32_t duration)
{
  unique_buckets_ptr data = buckets_create();
  fragment_samples_t::samples_t records;
  for(std::vector<uint8_t> const& bytes : samples)
  {
    sample_t record;
    record.duration_ = duration;
    record.sample_description_index_ = 1;
    record.size_ = static_cast<uint32_t>(bytes.size());
    records.push_back(record);
    if(!bytes.empty())
      buckets_insert_tail(data.get(), bucket_heap_create(bytes.data(), bytes.size()));
  }
  fragment_samples_t fragment(0, std::move(records), std::move(data), buckets_create());
  return create_fragment_samples_source(std::move(trak), std::move(fragment));
}

} // namespace fuzz
} // namespace trov

#endif
