/*
 * Builds a sample that owns its bytes and lets each part be taken out separately, leaving an empty
 * but usable part behind.
 */
#include "input/mp4_full_sample.h"

#include "core/mp4_exception.h"
#include "mp4/model/mp4_fragment_samples.h"

#include <utility>

namespace trov {

full_sample_t::full_sample_t(uint32_t duration, int32_t cto,
                             uint32_t sample_description_index, uint32_t flags,
                             subsamples_t subsamples, unique_buckets_ptr data,
                             unique_buckets_ptr aux_data)
  : duration_(duration),
    cto_(cto),
    sample_description_index_(sample_description_index),
    flags_(flags),
    subsamples_(std::move(subsamples))
{
  // Checked while the parameters still hold the chains, since the moves below leave them null.
  TROV_ASSERT(data);
  TROV_ASSERT(aux_data);
  data_ = std::move(data);
  aux_data_ = std::move(aux_data);
}

unique_buckets_ptr full_sample_t::take_data()
{
  // Swapping in a new chain keeps `data_` non-null, so a second call returns an empty chain.
  unique_buckets_ptr result = buckets_create();
  result.swap(data_);
  return result;
}

unique_buckets_ptr full_sample_t::take_aux_data()
{
  unique_buckets_ptr result = buckets_create();
  result.swap(aux_data_);
  return result;
}

full_sample_t::subsamples_t full_sample_t::take_subsamples()
{
  subsamples_t result;
  result.swap(subsamples_);
  return result;
}

bool full_sample_t::is_sync() const
{
  return (flags_ & sample_non_sync_flag) == 0;
}

} // namespace trov
