#ifndef QUILLON_INPUT_M3U8_INPUT_H
#define QUILLON_INPUT_M3U8_INPUT_H

// Reading an HLS presentation as an input: its playlists and the resources
// they name. A playlist is outside text, so what it names is held to where
// the playlist itself lives: a playlist read over HTTP names only HTTP
// resources, a local one only files in its own directory (or below), where
// the file system leads them too.

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "input/m3u8_types.h"
#include "io/output_buckets.h"

#include <cstdint>
#include <string>

namespace trov {

/// The media playlist at `url`, read whole.
hls::loaded_media_playlist_t load_media_playlist_at(mp4_process_context_t& context,
                                                    url_t const& url);

/// Fails with TROV_415 "Reference outside the playlist's location: ..."
/// when `resolved` (a reference of the playlist at `playlist_url`, already
/// resolved against it) is not http(s) for a playlist read over http(s), or
/// lies outside the playlist's directory for any other playlist; with
/// TROV_403 when a local one leads elsewhere through a symbolic link, as
/// check_input_reference says.
void check_m3u8_reference(mp4_process_context_t const& context, url_t const& resolved,
                          url_t const& playlist_url);

/// `reference` (as a playlist writes it) resolved against `playlist_url`
/// and checked with check_m3u8_reference.
url_t resolve_m3u8_reference(mp4_process_context_t const& context,
                             std::string const& reference, url_t const& playlist_url);

/// The bytes [offset, offset + size) of the resource at `url`; a size of 0
/// means up to its end.
unique_buckets_ptr read_m3u8_range(mp4_process_context_t& context, url_t const& url,
                                   uint64_t offset, uint64_t size);

} // namespace trov

#endif
