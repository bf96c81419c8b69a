#ifndef QUILLON_LIVE_INGEST_INGEST_TS_FRAGMENTS_H
#define QUILLON_LIVE_INGEST_INGEST_TS_FRAGMENTS_H

// The fragmented-MP4 form of a demultiplexed MPEG-TS segment, as the
// fragmented-MP4 ingest stream takes it: one ftyp, one moov of every track
// and one moof/mdat chunk per track, each track's times moved to continue
// the stored stream of the same track across wraps of the 33-bit clock.

#include "core/mp4_process_context.h"
#include "io/output_buckets.h"
#include "live/stream_row.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace trov {

/// The stored stream row of a track; null when the track is new.
using find_stream_t = std::function<stream_row_t const*(uint32_t track_id)>;

/// Appends to `output`: ftyp (major brand iso6, compatible iso6, dash,
/// isml), the moov of every table's track (with a trex each, durations 0)
/// and, per table in order, the chunk of its samples (which are consumed).
/// A table whose track has a stored row is first moved by
/// correct_ingest_timestamps. An H.264 or HEVC track without its parameter
/// sets fails with TROV_415 before anything is written.
void write_ingest_fragments(mp4_process_context_t& context,
                            find_stream_t const& find_stream,
                            std::vector<std::shared_ptr<sample_table_t>> const& tables,
                            buckets_t* output);

/// Moves `samples` (not empty) to continue `stream`: by whole wraps of the
/// 33-bit clock (get_timestamp_wrap_offset), and one tick more when they
/// start one tick before the stored end (a warning). A gap or overlap that
/// remains is logged as an error and kept. Times beyond 64 bits fail with
/// TROV_400.
void correct_ingest_timestamps(mp4_process_context_t& context,
                               stream_row_t const& stream,
                               fragment_samples_t& samples);

} // namespace trov

#endif
