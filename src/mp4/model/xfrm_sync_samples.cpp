/*
 * Reduces a table in place to its sync samples. One pass sorts payload and auxiliary bytes sample
 * by sample, a second stretches the durations over the gaps, and a rebuilt fragment then replaces
 * the old one.
 */
#include "mp4/model/xfrm_sync_samples.h"

#include "core/mp4_exception.h"
#include "io/bucket_writer.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace trov {

void xfrm_sync_samples(sample_table_t& table)
{
  fragment_samples_t& samples = table.fragment_samples_;
  // The end comes from the last sample even if that one is dropped, so the stretch keeps its end.
  uint64_t const end = samples.empty() ? 0 : samples.samples_.back().dts_ +
                                               samples.samples_.back().duration_;

  fragment_samples_t::samples_t kept;
  unique_buckets_ptr data = buckets_create();
  unique_buckets_ptr aux_data = buckets_create();
  {
    bucket_writer data_writer(data.get(), 0);
    bucket_writer aux_writer(aux_data.get(), 0);
    for(sample_t const& sample : samples)
    {
      if(is_sync_sample(sample))
      {
        data_writer.write_buckets_prefix(samples.data_.get(), sample.size_);
        aux_writer.write_buckets_prefix(samples.aux_data_.get(), sample.aux_size_);
        kept.push_back(sample);
      }
      else
      {
        // Dropped bytes must leave both chains too, or the next kept sample would receive them.
        buckets_skip(samples.data_.get(), sample.size_);
        buckets_skip(samples.aux_data_.get(), sample.aux_size_);
      }
    }
  }

  for(std::size_t i = 0; i != kept.size(); ++i)
  {
    // With sync samples at 0 and 50 and an end of 90, the durations become 50 and 40.
    uint64_t const next = i + 1 != kept.size() ? kept[i + 1].dts_ : end;
    uint64_t const duration = next - kept[i].dts_;
    TROV_ASSERT(duration <= std::numeric_limits<uint32_t>::max());
    kept[i].duration_ = static_cast<uint32_t>(duration);
  }

  // A stretch that begins with a non-sync sample now begins later.
  uint64_t base = samples.base_media_decode_time_;
  if(!kept.empty())
    base = kept.front().dts_;
  fragment_samples_t result(base, std::move(kept), std::move(data),
                            std::move(aux_data));
  // The constructor gets only samples and bytes, so these are carried over separately.
  result.styp_ = std::move(samples.styp_);
  result.prfts_ = std::move(samples.prfts_);
  result.emsgs_ = std::move(samples.emsgs_);
  samples = std::move(result);
}

} // namespace trov
