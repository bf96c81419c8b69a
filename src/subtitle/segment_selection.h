#ifndef QUILLON_SUBTITLE_SEGMENT_SELECTION_H
#define QUILLON_SUBTITLE_SEGMENT_SELECTION_H

// The selection of the subtitle outputs whose names share the HLS segment
// grammar (WebVTT, SMPTE-TT).

#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "manifest/track_spec.h"

namespace trov {

/// The name record of such a name (read_segment_request, without images):
/// its track, the delivery of its directories, what follows the specs left
/// for the front's number step, after the playout switch.
request_name_t read_subtitle_segment_request(ism_t const& ism, char const* first,
                                             char const* last);

} // namespace trov

#endif
