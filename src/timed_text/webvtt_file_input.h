#ifndef QUILLON_TIMED_TEXT_WEBVTT_FILE_INPUT_H
#define QUILLON_TIMED_TEXT_WEBVTT_FILE_INPUT_H

// Getting the cues of a subtitle file ready for muxing. One bad cue does
// not cost the file: it is left out and the rest is served.

#include "timed_text/srt_reader.h"

struct mp4_process_context_t;

namespace trov {

/// Drops the cues that cannot become samples (see is_muxable_cue), each
/// with an info line, and sorts the rest stably by start, then end.
void order_cues_for_muxing(mp4_process_context_t& context, webvtt_t& webvtt);

} // namespace trov

#endif
