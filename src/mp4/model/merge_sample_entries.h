#ifndef QUILLON_MP4_MODEL_MERGE_SAMPLE_ENTRIES_H
#define QUILLON_MP4_MODEL_MERGE_SAMPLE_ENTRIES_H

// Making a track self-contained: once its samples' bytes travel with the
// samples (moved into bucket chains rather than read where a data reference
// points), every sample description refers to the one self-contained data
// reference, and descriptions that then compare equal become one.

#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>
#include <vector>

namespace trov {

/// Replaces the track's data references by one self-contained entry and
/// points every sample entry at it (entries are cloned, never changed in
/// place).
void set_self_contained_data_reference(trak_t& trak);

/// Replaces the track's data references by one self-contained entry that
/// every sample entry uses, then merges the entries in order (the handler's
/// merge rules). Returns the new 1-based index of each old entry: element
/// i - 1 for old index i.
std::vector<uint32_t> merge_sample_entries(trak_t& trak);

/// The new index of an old 1-based sample description index in a table of
/// merge_sample_entries. An index of 0 or past the table fails with
/// "sample_description_index != 0 && sample_description_index <=
/// new_indexes.size() && \"Invalid sample_description_index\"" (TROV_500).
uint32_t renumber_sample_description(std::vector<uint32_t> const& new_indexes,
                                     uint32_t sample_description_index);

/// merge_sample_entries, then every sample of `fragment` gets the new
/// index of its description.
void xfrm_merge_sample_entries(trak_t& trak, fragment_samples_t& fragment);

} // namespace trov

#endif
