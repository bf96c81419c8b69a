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
/// specs, for read_thumbnail_number. A name that does not read is
/// TROV_400.
request_name_t read_jpg_request(ism_t const& ism, char const* first,
                                char const* last);

/// The number step of a thumbnail, once its track is selected: the
/// track's kind says how the rest reads. A tile's "-t-<time>" or
/// "-n-<number>" (read_tile_request) becomes its time (by_time_) or
/// number; a video's "-<time>" (read_frame_time) its time in microseconds.
/// No track is TROV_404, an image track that holds no tiles TROV_415, both
/// before the rest is read.
void read_thumbnail_number(ism_t const& ism, request_name_t& name);

/// The front of the thumbnail writer: its type, the name read, its track
/// selected, its time or tile read. Thumbnails have no playout switch of
/// their own.
inline constexpr request_front_t jpg_front =
  request_front_t("image/jpeg", {step_read_name, step_select_tracks, step_read_number})
    .with_name_reader(read_jpg_request)
    .with_number_reader(read_thumbnail_number);

/// Writes one JPEG image of the name's record (a tile's time or number, a
/// video's time). Runs after jpg_front (the dispatcher's row runs it). A
/// time or tile with nothing to show (an empty tile fragment, a gap, past
/// the end) is TROV_404.
trov_result output_jpg(mp4_process_context_t& context, ism_t& ism,
                       request_name_t const& name);

} // namespace trov

#endif
