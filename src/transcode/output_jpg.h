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

/// The record of a thumbnail name [first, last) (read_thumbnail_name,
/// read_thumbnail_selection): the track it selects and the rest after its
/// specs. A name that does not read is TROV_400; the rest
/// is read by the writer, for the track's kind says which reading it
/// takes.
request_name_t read_jpg_request(ism_t const& ism, char const* first,
                                char const* last);

/// The front of the thumbnail writer: its type and the name read.
/// Thumbnails have no playout switch of their own.
inline constexpr request_front_t jpg_front =
  request_front_t::naming("image/jpeg", read_jpg_request);

/// Writes one JPEG image of the name's record (its rest: a tile's time or
/// number, a video's time). Runs after jpg_front (the dispatcher's row
/// runs it). A time or tile with nothing to show (an empty tile fragment,
/// a gap, past the end) is TROV_404.
trov_result output_jpg(mp4_process_context_t& context, ism_t& ism,
                       request_name_t const& name);

} // namespace trov

#endif
