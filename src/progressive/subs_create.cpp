/*
 * Walks the samples in order and enters each one in the track's subs box, with or without a list.
 */
#include "progressive/subs_create.h"

#include "core/mp4_exception.h"

namespace trov {

void subs_create(trak_t& trak, fragment_samples_t const& fragment_samples)
{
  TROV_ASSERT(fragment_samples.has_subsamples());
  stbl_t& stbl = trak.mdia_.minf_.stbl_;
  uint32_t sample_number = stbl.stsz_.sample_count_;
  for(sample_t const& sample : fragment_samples)
  {
    // Raised before use: with 10 samples already counted in stsz, the first new one is entered as
    // 11.
    ++sample_number;
    stbl.subs_.insert(sample_number, sample.subsamples_.has_value()
                                       ? *sample.subsamples_
                                       : std::vector<subs_t::subsample_t>());
  }
}

} // namespace trov
