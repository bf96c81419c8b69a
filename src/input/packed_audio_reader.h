#ifndef QUILLON_INPUT_PACKED_AUDIO_READER_H
#define QUILLON_INPUT_PACKED_AUDIO_READER_H

// Packed audio as HLS carries it: ADTS frames, each timed from the last
// ID3 tag before it whose PRIV frame "com.apple.streaming.
// transportStreamTimestamp" gives the 90 kHz time of the next frame, later
// frames following at 1024 samples each. Damaged bytes fail with TROV_415.

#include "core/mp4_types.h"
#include "input/mpegts_stream.h"
#include "io/output_buckets.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>

namespace trov {

/// The audio track of a packed-audio segment, from its leading ID3 tags and
/// first ADTS header: track id 1, the ADTS rate as timescale, an `mp4a`
/// entry with the header's configuration and an average bitrate of 64000,
/// and one edit whose media time is the first frame's time (0 without a
/// timestamp). Nothing for bytes that end before any frame.
optional<trak_t> read_aac(buckets_t* buckets);

/// Appends the ADTS frames of `buckets` to `stream` (an AAC stream builder,
/// create_mp4_stream(0x0F)). A frame before any timestamp fails with
/// TROV_415 "No PTS value".
void add_samples_aac(buckets_t* buckets, mp4_stream_t& stream);

/// The track and samples (of track id 1) of a packed-audio segment.
sample_table_t load_packed_audio(unique_buckets_ptr buckets);

} // namespace trov

#endif
