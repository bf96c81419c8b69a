#ifndef QUILLON_TIMED_TEXT_TTML_UNTIMED_H
#define QUILLON_TIMED_TEXT_TTML_UNTIMED_H

// Untimed TTML tracks: every sample is a document that holds exactly the
// cues visible over the sample's span, with no times of its own, so that
// the track can be cut anywhere and re-timed per segment (mux_ttml).

#include "mp4/model/mp4_sample_table.h"
#include "mp4/model/mp4_track.h"
#include "timed_text/ttml_util.h"

struct mp4_process_context_t;

namespace trov {

/// The most bytes of documents one untimed track may take: many cues that
/// overlap repeat in every interval they span, so a small document could
/// otherwise ask for unbounded output.
constexpr uint64_t ttml_max_untimed_track_size = 64 * 1024 * 1024;

/// The untimed track of `ttml`'s cues: the time line is cut at every cue
/// boundary and each interval becomes samples of one document (dur
/// "indefinite") with the cues visible in it. Cues that do not end after
/// they begin are dropped (logged at info level). `trak` must hold its
/// sample entries; the samples use the last one. The track gets the
/// no-timing kind. A document without cues gives a track without samples.
sample_table_t prep_ttml(mp4_process_context_t& context, ttml_t ttml, trak_t trak);

/// The stored timed `stpp` or `dfxp` track `table` (consumed) as an untimed
/// track over the same time span, the stretches without subtitles
/// included.
sample_table_t strip_ttml_timing(mp4_process_context_t& context, sample_table_t table);

} // namespace trov

#endif
