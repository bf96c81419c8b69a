#ifndef QUILLON_REQUEST_OUTPUT_PROGRESSIVE_H
#define QUILLON_REQUEST_OUTPUT_PROGRESSIVE_H

// A request for a media file without the `file` option: the file itself as
// a progressive MP4.

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"

namespace trov {

/// Writes a progressive MP4 of the tracks of the media file at `url` that
/// the `filter` option selects (every track when it is empty), in the order
/// of the server manifest's track records.
void handle_output_progressive(mp4_process_context_t& context,
                               url_t const& url);

} // namespace trov

#endif
