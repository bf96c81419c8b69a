#ifndef QUILLON_INPUT_MP4_BACKEND_META_H
#define QUILLON_INPUT_MP4_BACKEND_META_H

// The timed-metadata track of a `.meta` list of ID3 tag files, over a time
// span: what the segment writers ask of a presentation's metadata track
// beside its media tracks.

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "input/mp4_backend.h"

#include <memory>

namespace trov {

/// The tags of the list at `url` whose times fall in a span.
std::unique_ptr<timespan_backend> create_timespan_backend_meta(mp4_process_context_t& context,
                                                               url_t const& url);

} // namespace trov

#endif
