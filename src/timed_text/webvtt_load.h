#ifndef QUILLON_TIMED_TEXT_WEBVTT_LOAD_H
#define QUILLON_TIMED_TEXT_WEBVTT_LOAD_H

// Reading the wvtt samples of a text track back into one WebVTT document,
// the pieces of cues cut over several samples joined again.

#include "core/mp4_process_context.h"
#include "mp4/model/mp4_sample_table.h"
#include "timed_text/srt_reader.h"

namespace trov {

/// The document of the wvtt track `table` (consumed): the sample entry's
/// configuration as header, one cue per vttc box with its sample's times in
/// microseconds, vtta text as the comments of the cue before it. A vttc
/// whose source id matches a recent cue extends that cue instead. A track
/// of another format, damaged boxes and more than webvtt_max_cues cues
/// fail with TROV_415.
webvtt_t load_wvtt(mp4_process_context_t& context, sample_table_t table);

} // namespace trov

#endif
