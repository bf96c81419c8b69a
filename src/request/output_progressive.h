#ifndef QUILLON_REQUEST_OUTPUT_PROGRESSIVE_H
#define QUILLON_REQUEST_OUTPUT_PROGRESSIVE_H

// A request for a media file without the `file` option: the file itself as
// a progressive MP4.

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "manifest/ism.h"

#include <string_view>

namespace trov {

/// Writes a progressive MP4 of the tracks of the media file at `url` that
/// the `filter` option selects (every track when it is empty), in the order
/// of the server manifest's track records.
void handle_output_progressive(mp4_process_context_t& context,
                               url_t const& url);

/// Names the type of a progressive answer: "audio/mp4" for an .m4a name
/// (any letter case) or when every track of `ism` (what the answer holds)
/// is audio, else "video/mp4".
void set_progressive_content_type(mp4_process_context_t& context,
                                  std::string_view name, ism_t const& ism);

} // namespace trov

#endif
