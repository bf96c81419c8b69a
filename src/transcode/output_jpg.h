#ifndef QUILLON_TRANSCODE_OUTPUT_JPG_H
#define QUILLON_TRANSCODE_OUTPUT_JPG_H

// Thumbnails (.jpg): a stored tile of a thumbnail-tile track, named by time
// ("-t-") or number ("-n-"), served as it is stored; or the picture of a
// video track shown at a time, decoded and encoded as JPEG at the video's
// own size.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"

namespace trov {

/// Writes one JPEG image; [first, last) is the name without its extension.
/// A name that does not read is TROV_400; a time or tile with nothing to
/// show (an empty tile fragment, a gap, past the end) is TROV_404.
trov_result output_jpg(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last);

} // namespace trov

#endif
