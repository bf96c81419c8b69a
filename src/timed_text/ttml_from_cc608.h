#ifndef QUILLON_TIMED_TEXT_TTML_FROM_CC608_H
#define QUILLON_TIMED_TEXT_TTML_FROM_CC608_H

// The CEA-608 captions of a video track as one TTML document: every
// pop-on caption a paragraph of the region "speaker", its italics and
// underline as styled spans, its rows separated by line breaks.

#include "mp4/model/mp4_sample_table.h"
#include "timed_text/ttml_util.h"

struct mp4_process_context_t;

namespace trov {

/// The captions of the video track `table` (consumed; the track as stored,
/// not a caption track record made of it), timescale 1000000, with the
/// defaults of add_ttml_defaults for the track's language. A track that is
/// not video fails with "is_video(sample_table.trak_)" (TROV_500); damaged
/// caption data with TROV_415.
ttml_t load_ttml_from_c608(mp4_process_context_t& context, sample_table_t table);

} // namespace trov

#endif
