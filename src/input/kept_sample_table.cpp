/*
 * Packs a track's sample bytes into one buffer with a running table of offsets, then cuts sample
 * ranges out of it as tables of their own. The constructor fills both and rewrites each pos_ to
 * match; the other methods just read them.
 */
#include "input/kept_sample_table.h"

#include "core/mp4_exception.h"
#include "io/bucket_writer.h"

#include <utility>

namespace trov {

kept_sample_table_t::kept_sample_table_t(sample_table_t table)
  : table_(table.trak_, fragment_samples_t(table.fragment_samples_.base_media_decode_time_))
{
  fragment_samples_t& from = table.fragment_samples_;
  uint64_t const size = buckets_size(from.data_.get());
  bytes_.resize(size);
  if(size != 0)
    buckets_flatten_to_buffer(from.data_.get(), bytes_.data());
  offsets_.reserve(from.size() + 1);
  // Sizes 10, 20 and 5 give the offsets 0, 10, 30 and a final 35, so sample i spans offsets_[i] to
  // offsets_[i + 1].
  uint64_t offset = 0;
  for(sample_t const& sample : from)
  {
    offsets_.push_back(offset);
    offset += sample.size_;
  }
  offsets_.push_back(offset);
  // The offsets assume that the samples' bytes follow one another in order without gaps; this
  // checks the total.
  TROV_ASSERT(offset == size);
  table_.fragment_samples_.samples_.assign(from.begin(), from.end());
  for(std::size_t i = 0; i != table_.fragment_samples_.samples_.size(); ++i)
    table_.fragment_samples_.samples_[i].pos_ = offsets_[i];
}

sample_table_t kept_sample_table_t::copy_samples(std::size_t first, std::size_t last) const
{
  fragment_samples_t const& all = table_.fragment_samples_;
  TROV_ASSERT(first <= last && last <= all.size());
  uint64_t const base = first != last ? all.samples_[first].dts_ : all.base_media_decode_time_;
  unique_buckets_ptr data = buckets_create();
  {
    bucket_writer writer(data.get(), 0);
    // The closing entry of offsets_ lets `last` equal the sample count; an empty range copies no
    // bytes.
    writer.write_bytes(bytes_.data() + offsets_[first], bytes_.data() + offsets_[last]);
  }
  fragment_samples_t samples(
    base, fragment_samples_t::samples_t(all.begin() + first, all.begin() + last),
    std::move(data), buckets_create());
  // Each sample's bytes where they lie in the copy.
  for(std::size_t i = first; i != last; ++i)
    samples.samples_[i - first].pos_ = offsets_[i] - offsets_[first];
  return sample_table_t(table_.trak_, std::move(samples));
}

std::size_t kept_sample_table_t::memory_size() const
{
  return sizeof(*this) + bytes_.size() + offsets_.size() * sizeof(uint64_t) +
         table_.fragment_samples_.samples_.size() * sizeof(sample_t);
}

} // namespace trov
