/*
 * Builds the run-length list of sub-sample layouts, adding an entry when the layout differs from
 * that of the last one and raising the version when a size needs more than 16 bits.
 */
#include "codec/sample_records.h"

#include "core/mp4_exception.h"

#include <algorithm>

namespace trov {

namespace {

bool same_subsamples(std::vector<subs_t::subsample_t> const& a,
                     std::vector<subs_t::subsample_t> const& b)
{
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](subs_t::subsample_t const& x, subs_t::subsample_t const& y) {
                      // slice_data_offset_ is not compared, so layouts that differ just there
                      // share one entry.
                      return x.size_ == y.size_ && x.priority_ == y.priority_ &&
                             x.discardable_ == y.discardable_ &&
                             x.codec_specific_parameters_ ==
                               y.codec_specific_parameters_;
                    });
}

} // namespace

void subs_t::insert(uint32_t sample_index, std::vector<subsample_t> subsamples)
{
  TROV_ASSERT(sample_index >= 1U);
  // An entry holds for the samples after it until the next one.
  if(!entries_.empty() && same_subsamples(entries_.back().subsamples_, subsamples))
    return;
  for(subsample_t const& subsample : subsamples)
  {
    // The version goes up but not back: one size of 0x10000 makes it 1 for the whole record.
    if(version_ == 0 && subsample.size_ > 0xFFFF)
      version_ = 1;
  }
  entries_.push_back(entry_t{sample_index, std::move(subsamples)});
}

} // namespace trov
