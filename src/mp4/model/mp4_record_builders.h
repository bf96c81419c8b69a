#ifndef QUILLON_MP4_MODEL_MP4_RECORD_BUILDERS_H
#define QUILLON_MP4_MODEL_MP4_RECORD_BUILDERS_H

// Builders that keep sample-table and fragment records compact while they
// are filled sample by sample. The per-record builders are members of the
// records (stts_t::add_sample, ctts_t::normalize, mfra_t::add_entry, ...);
// their bodies live with these.

#include "mp4/mp4_records.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace trov {

/// Moves values that every sample of a complete track fragment shares into
/// its tfhd defaults and drops them from the runs. The tfhd must carry its
/// sample description index ("tfhd.flags_ & TFHD_SAMPLE_DESCRIPTION_INDEX").
void traf_update(traf_t& traf);

/// A half-open [first, second) interval.
using interval_t = std::pair<uint64_t, uint64_t>;

/// Merges `interval` into the sorted, disjoint `intervals`, joining every
/// interval it overlaps or touches. An empty interval changes nothing.
void merge_interval(std::vector<interval_t>& intervals, interval_t interval);

} // namespace trov

#endif
