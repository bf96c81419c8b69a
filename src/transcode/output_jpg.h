#ifndef QUILLON_TRANSCODE_OUTPUT_JPG_H
#define QUILLON_TRANSCODE_OUTPUT_JPG_H

// Thumbnails (.jpg): a stored tile of a thumbnail-tile track, named by time
// ("-t-") or number ("-n-"), served as it is stored; or the picture of a
// video track shown at a time, decoded and encoded as JPEG at the video's
// own size.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "manifest/track_spec.h"

namespace trov {

/// The track a thumbnail name [first, last) selects (read_thumbnail_name,
/// read_thumbnail_selection): a name that does not read is TROV_400.
optional<insert_track_t> read_jpg_selection(ism_t const& ism, char const* first,
                                            char const* last);

/// The front of the thumbnail writer: its type and the track of the name.
/// Thumbnails have no playout switch of their own.
inline constexpr request_front_t jpg_front = request_front_t::selecting(
  "image/jpeg", read_jpg_selection, playout_format_none);

/// Writes one JPEG image of the name's text (without its extension).
/// Runs after jpg_front (the dispatcher's row runs it). A time or tile
/// with nothing to show (an empty tile fragment, a gap, past the end) is
/// TROV_404.
trov_result output_jpg(mp4_process_context_t& context, ism_t& ism,
                       request_name_t const& name);

} // namespace trov

#endif
