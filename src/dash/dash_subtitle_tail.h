#ifndef QUILLON_DASH_DASH_SUBTITLE_TAIL_H
#define QUILLON_DASH_DASH_SUBTITLE_TAIL_H

// The segments of a subtitle track past its last cue. A number template
// makes every number of the Period addressable, and the Period lasts as
// long as the audio and video: a subtitle track that ends sooner would
// answer its last numbers with "gone", which players take for the end of
// the whole presentation. Those numbers get a segment of one empty sample.

#include "core/mp4_types.h"
#include "manifest/ism.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstdint>
#include <vector>

struct mp4_process_context_t;

namespace trov {

/// For number-template segment `number` (from 1) of the subtitle track
/// `track` of the stored presentation whose records are `presentation`
/// (every track, before the request's selection): when the number lies
/// past the track's own fragments but starts before the end of the
/// presentation's audio and video, a table of the track holding one empty
/// sample (a WebVTT `vtte`, an empty TTML document) that covers the
/// number's slot of the grid; else nothing, and the request keeps its
/// own answer. A live publishing point, a track that is no WebVTT or TTML
/// and a manifest without a fragment length have no such segments.
optional<sample_table_t> subtitle_tail_segment(mp4_process_context_t& context,
                                               ism_t const& ism,
                                               std::vector<smil_switch_t> const& presentation,
                                               smil_switch_t const& track, uint64_t number);

} // namespace trov

#endif
