/*
 * Both factories hand back backends that read the playlist once, at construction, and keep
 * references to `trak` and `context`, which must therefore outlive them.
 */
#ifndef QUILLON_INPUT_MP4_BACKEND_M3U8_H
#define QUILLON_INPUT_MP4_BACKEND_M3U8_H

// The backends over an HLS media playlist.

#include "core/delivery.h"
#include "input/mp4_backend.h"

namespace trov {

std::unique_ptr<fragment_backend> create_fragment_backend_m3u8(
  delivery_request_t delivery, ism_t& ism, url_t const& url, trak_t const& trak,
  mp4_process_context_t& context);

std::unique_ptr<timespan_backend> create_timespan_backend_m3u8(
  mp4_process_context_t& context, url_t const& url, trak_t const& trak);

} // namespace trov

#endif
