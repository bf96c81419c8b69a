#ifndef QUILLON_LIVE_INGEST_PUBPOINT_INGEST_H
#define QUILLON_LIVE_INGEST_PUBPOINT_INGEST_H

// The ingest streams the web-server glue makes for a PUT or POST into a
// live publishing point (the request's file is the .isml, its `file`
// option the ingest path behind it): fragmented MP4, MPEG-TS segments and
// HLS master playlists. Each is fed the body in chunks and one empty chunk
// that ends it (io/post_handler.h), then freed with post_handler_free.

#include "core/mp4_process_context.h"
#include "io/post_handler.h"

namespace trov {

/// The fragmented-MP4 ingest stream of the request. Never throws: a
/// failure stores its code and text in the context and gives null.
post_handler_t* pubpoint_input_stream_init(mp4_process_context_t* context);

/// `playlist` non-zero: the HLS stream (a master playlist is parsed and
/// checked, nothing is stored); zero: the MPEG-TS stream, which converts
/// each body into fragmented MP4 for an inner fragmented-MP4 stream. Never
/// throws: a failure is stored in the context and gives null.
post_handler_t* pubpoint_mpegts_stream_init(mp4_process_context_t* context,
                                            int playlist);

} // namespace trov

#endif
