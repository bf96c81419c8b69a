#ifndef QUILLON_INPUT_MPEGTS_CUE_ORDER_H
#define QUILLON_INPUT_MPEGTS_CUE_ORDER_H

// SCTE-35 cues of a transport stream, put in the order of the splice times
// they announce once the input has ended.

#include "core/mp4_process_context.h"
#include "input/mpegts_stream.h"

namespace trov {

/// For an SCTE-35 cue track: the samples sorted by time (their data
/// rewritten in that order) and the untimed ones (a splice at once, a
/// cancellation) left out with a warning. Other tracks are left alone.
void order_cues(mp4_process_context_t& context, mp4_stream_t& stream);

} // namespace trov

#endif
