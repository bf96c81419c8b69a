#ifndef QUILLON_MP4_MP4_RECORD_BUILDERS_H
#define QUILLON_MP4_MP4_RECORD_BUILDERS_H

// Builders that keep sample-table and fragment records compact while they
// are filled sample by sample. The per-record builders are members of the
// records (stts_t::add_sample, ctts_t::normalize, mfra_t::add_entry, ...);
// their bodies live with these.

#include "codec/sample_records.h"
#include "mp4/mp4_fragment_samples.h"
#include "mp4/mp4_records.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace trov {

/// Moves values that every sample of a complete track fragment shares into
/// its tfhd defaults and drops them from the runs. The tfhd must carry its
/// sample description index ("tfhd.flags_ & TFHD_SAMPLE_DESCRIPTION_INDEX").
void traf_update(traf_t& traf);

/// The sub-sample information of the unconsumed samples, one entry for
/// every sample with a non-empty sub-sample list (1-based, counted from the
/// first unconsumed sample). ISO readers take an unlisted sample to have no
/// sub-samples, so equal neighbours are not folded together here.
subs_t subs_from_samples(fragment_samples_t const& samples);

/// A compact record, whose entries hold up to the next entry, written out
/// with one entry per sample of the `sample_count` samples.
subs_t subs_list_every_sample(subs_t const& compact, uint32_t sample_count);

/// A half-open [first, second) interval.
using interval_t = std::pair<uint64_t, uint64_t>;

/// Merges `interval` into the sorted, disjoint `intervals`, joining every
/// interval it overlaps or touches. An empty interval changes nothing.
void merge_interval(std::vector<interval_t>& intervals, interval_t interval);

} // namespace trov

#endif
