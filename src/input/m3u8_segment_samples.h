#ifndef QUILLON_INPUT_M3U8_SEGMENT_SAMPLES_H
#define QUILLON_INPUT_M3U8_SEGMENT_SAMPLES_H

// The samples of HLS media segments: MPEG-TS, or packed audio.

#include "core/mp4_process_context.h"
#include "io/output_buckets.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstdint>

namespace trov {

/// Whether segment bytes are MPEG-TS (they begin with the sync byte 0x47)
/// rather than packed audio (an ID3 tag or an ADTS header). The bytes
/// decide, not the name: tools name TS segments of audio ".aac" too.
bool is_ts_segment(buckets_t* buckets);

/// The samples of the track `track_id` in the assembled bytes of one or
/// more segments. TS bytes (is_ts_segment) are demultiplexed
/// (a TS segment without that track fails with TROV_404 "Missing trak");
/// any other bytes are packed audio, whose one track is read whatever
/// `track_id` says.
sample_table_t read_segment_samples(mp4_process_context_t& context,
                                    unique_buckets_ptr buckets, uint32_t track_id);

} // namespace trov

#endif
