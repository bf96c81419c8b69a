#ifndef QUILLON_INPUT_MPEGTS_STREAM_TIMES_H
#define QUILLON_INPUT_MPEGTS_STREAM_TIMES_H

// What the demultiplexer leaves open in a stream's track once the input has
// ended: sample durations and the average bitrate.

#include "core/mp4_process_context.h"
#include "input/mpegts_stream.h"

namespace trov {

/// Each sample lasts until the next one starts; the last one as long as the
/// one before it (0 when alone). A frame missing from a video stream leaves
/// its time to the frame before it, with a warning: a dropped frame must
/// not cost the whole input. Decode times going back, or gaps beyond 32
/// bits, fail with TROV_415 "Invalid frame duration ...".
void set_durations(mp4_process_context_t& context, mp4_stream_t& stream);

/// Sample entries without an average bitrate get the stream's: its bytes
/// over its duration, in whole kbit/s rounded up; nothing for a stream of
/// duration 0.
void set_average_bitrate(mp4_stream_t& stream);

} // namespace trov

#endif
