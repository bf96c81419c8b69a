#ifndef QUILLON_SUBTITLE_SEGMENT_SELECTION_H
#define QUILLON_SUBTITLE_SEGMENT_SELECTION_H

// The selection of the subtitle outputs whose names share the HLS segment
// grammar (WebVTT, SMPTE-TT).

#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "manifest/track_spec.h"

namespace trov {

/// The track a name [first, last) selects: the one its specs name, without
/// images (read_segment_name: a malformed name is TROV_400). A segment
/// number, if any, is read by the writer, after the playout switch.
optional<insert_track_t> read_subtitle_segment_selection(ism_t const& ism,
                                                         char const* first,
                                                         char const* last);

/// The name record of such a name (read_segment_request, without images):
/// its track, the delivery of its directories, what follows the specs left
/// for the writer to read after the playout switch.
request_name_t read_subtitle_segment_request(ism_t const& ism, char const* first,
                                             char const* last);

} // namespace trov

#endif
