#ifndef QUILLON_MP4_MODEL_XFRM_SYNC_SAMPLES_H
#define QUILLON_MP4_MODEL_XFRM_SYNC_SAMPLES_H

// Trick-play tables: a stretch of a track reduced to its sync samples, for
// players that fast-forward or seek by key frames only.

#include "mp4/model/mp4_sample_table.h"

namespace trov {

/// Keeps only the sync samples of the table's unconsumed samples, with
/// their bytes, auxiliary data and sub-samples; the bytes of the others are
/// dropped. Each kept sample lasts until the next kept one (the last one
/// until the end of the stretch), so the stretch keeps its start and
/// duration. A stretch without a sync sample keeps no sample. A duration
/// that no longer fits 32 bits fails with TROV_500.
void xfrm_sync_samples(sample_table_t& table);

} // namespace trov

#endif
