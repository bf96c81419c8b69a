#ifndef QUILLON_INPUT_MP4_BACKEND_TS_FILE_H
#define QUILLON_INPUT_MP4_BACKEND_TS_FILE_H

// Transport-stream files given as inputs of segmented outputs: a stream has
// no index to find a fragment's bytes by, so the file is demultiplexed
// whole (once per version of the file while the process's cache keeps it,
// input/ts_track_cache.h) and the track of the record's PID is cut on
// boundaries computed as for a progressive MP4 track (video at its sync
// samples, audio on a two-second grid of its samples).

#include "core/mp4_process_context.h"
#include "input/mp4_backend.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "mp4/load/segmenter.h"
#include "mp4/model/mp4_sample_table.h"

#include <memory>
#include <vector>

namespace trov {

/// The fragment boundaries of a transport-stream track, per period, in the
/// track's timescale: the sync samples of a video track (every sample of a
/// track of sync samples only), merged to the manifest's minimum fragment
/// length for `delivery` (two seconds for a track of sync samples only
/// when none is set), split at the splice points of `emsgs` when the
/// manifest splices media.
std::vector<segment_times_t> ts_file_fragment_times(mp4_process_context_t& context,
                                                    ism_t const& ism,
                                                    sample_table_t const& table,
                                                    delivery_request_t delivery,
                                                    std::vector<emsg_t> const& emsgs);

class ts_track_t;

/// ts_file_fragment_times of a kept track, computed once per length for
/// that version of the file (never kept when the manifest splices media at
/// `emsgs`: those come from other files).
std::vector<segment_times_t> kept_ts_fragment_times(mp4_process_context_t& context,
                                                    ism_t const& ism, ts_track_t const& kept,
                                                    delivery_request_t delivery,
                                                    std::vector<emsg_t> const& emsgs);

} // namespace trov

#endif
