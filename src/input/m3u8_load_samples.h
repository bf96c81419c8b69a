#ifndef QUILLON_INPUT_M3U8_LOAD_SAMPLES_H
#define QUILLON_INPUT_M3U8_LOAD_SAMPLES_H

// The samples of a time range of an HLS track, read from the few segments
// around the range's start.

#include "core/mp4_process_context.h"
#include "input/m3u8_types.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/model/mp4_track.h"

#include <vector>

namespace trov {

/// The samples of `trak` that serve `span` (track timescale; the start
/// widened back to a sync sample), from the segment S that holds the start
/// (`boundaries`: the start of every segment and the end of the last) and,
/// unless the track is video of a playlist with independent segments, its
/// neighbours S - 1 and S + 1. An I-frame playlist reads its map (or the
/// bytes before the I-frame, which hold the tables) and the I-frame's
/// range. Nothing beyond S + 1 is read. A start past the boundaries fails
/// with TROV_FRAGMENT_NOT_FOUND.
sample_table_t load_samples_m3u8(mp4_process_context_t& context, time_span_t const& span,
                                 hls::media_playlist_t const& playlist,
                                 std::vector<uint64_t> const& boundaries, trak_t const& trak);

} // namespace trov

#endif
