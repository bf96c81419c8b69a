/*
 * Gives a track one self-contained data reference and merges sample entries that have become
 * equal. The data references are unified first, then the entries are merged into a fresh list, and
 * the resulting index table is used to renumber the samples. Entries and samples must change
 * together, because old indexes mean nothing in the merged list.
 */
#include "mp4/model/merge_sample_entries.h"

#include "core/mp4_exception.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_records.h"

#include <memory>
#include <utility>

namespace trov {

void set_self_contained_data_reference(trak_t& trak)
{
  dref_t& dref = trak.mdia_.minf_.dref_;
  dref.table_.clear();
  uint32_t const self = dref.insert(dref_entry_t::dref_entry_t_self());
  for(std::shared_ptr<sample_entry_t>& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    // Entries may be shared with other track models: change a clone.
    std::shared_ptr<sample_entry_t> own(entry->clone());
    own->data_reference_index_ = self;
    entry = std::move(own);
  }
}

std::vector<uint32_t> merge_sample_entries(trak_t& trak)
{
  // Must precede the merge: entries that differ in their data reference alone can then compare
  // equal.
  set_self_contained_data_reference(trak);
  uint32_t const handler_type = trak.mdia_.hdlr_.handler_type_;
  stsd_t& stsd = trak.mdia_.minf_.stbl_.stsd_;
  stsd_t merged;
  std::vector<uint32_t> new_indexes;
  new_indexes.reserve(stsd.sample_entries_.size());
  // If the third of three entries merges with the first, the table is {1, 2, 1}. The old pointers
  // are moved from here, so the old list is unusable until it is replaced below.
  for(std::shared_ptr<sample_entry_t>& entry : stsd.sample_entries_)
    new_indexes.push_back(merged.merge(handler_type, std::move(entry)));
  stsd = std::move(merged);
  return new_indexes;
}

uint32_t renumber_sample_description(std::vector<uint32_t> const& new_indexes,
                                     uint32_t sample_description_index)
{
  TROV_ASSERT(sample_description_index != 0 &&
              sample_description_index <= new_indexes.size() &&
              "Invalid sample_description_index");
  // Indexes are 1-based: old index 3 reads element 2.
  return new_indexes[sample_description_index - 1];
}

void xfrm_merge_sample_entries(trak_t& trak, fragment_samples_t& fragment)
{
  // Every index is checked before anything changes, so a bad sample leaves
  // the track and the samples as they were.
  std::vector<uint32_t> const old_indexes(trak.mdia_.minf_.stbl_.stsd_.sample_entries_.size());
  // old_indexes holds zeros and serves for its length alone; the returned value is dropped, as the
  // range assertion is what matters.
  for(sample_t const& sample : fragment)
    renumber_sample_description(old_indexes, sample.sample_description_index_);

  std::vector<uint32_t> const new_indexes = merge_sample_entries(trak);
  for(sample_t& sample : fragment)
    sample.sample_description_index_ =
      renumber_sample_description(new_indexes, sample.sample_description_index_);
}

} // namespace trov
