#ifndef QUILLON_INPUT_M3U8_READER_H
#define QUILLON_INPUT_M3U8_READER_H

// Reads HLS master and media playlists into the model of m3u8_types.h,
// including the own "#KVX-X-..." tags that this system writes.

#include "input/m3u8_types.h"
#include "io/output_buckets.h"

#include <string>

struct mp4_process_context_t;

namespace trov {
namespace hls {

/// Whether the playlist text in `buckets` is a master playlist: the first
/// "#EXT-X-STREAM-INF:" line comes before any "#EXT-X-MEDIA-SEQUENCE:"
/// line. Makes the buckets contiguous; does not consume them.
bool is_master_playlist(buckets_t* buckets);

/// The master playlist at `url` whose text `buckets` holds; the buckets are
/// freed. Reads the variants (URIs resolved against `url`), the I-frame
/// variants, the renditions, the session keys, EXT-X-INDEPENDENT-SEGMENTS
/// and the PlayReady header; skips every other line. Fails with TROV_500
/// when the text is not a master playlist. `context` is not read.
master_playlist_t load_master_playlist(mp4_process_context_t& context,
                                       url_t const& url,
                                       unique_buckets_ptr buckets);

/// The media playlist at `url` whose text `buckets` holds, with the own
/// variant and rendition tags; the buckets are freed. An empty text gives
/// an empty playlist. `context` is not read.
loaded_media_playlist_t load_media_playlist(mp4_process_context_t& context,
                                            url_t const& url,
                                            unique_buckets_ptr buckets);

/// The key tag named `tag` whose attribute list is [first, last) (the text
/// after the colon).
ext_x_key_t parse_ext_x_key(std::string tag, char const* first,
                            char const* last);

/// The variant of the attribute list [first, last) of a STREAM-INF tag;
/// its URI attribute, if any, is not resolved.
stream_inf_t parse_stream_inf(char const* first, char const* last);

/// The line loop of load_master_playlist over the text [first, last).
void parse_master_playlist(master_playlist_t& playlist, char const* first,
                           char const* last);

/// The line loop of load_media_playlist over the text [first, last).
void parse_media_playlist(loaded_media_playlist_t& result,
                          char const* first, char const* last);

} // namespace hls
} // namespace trov

#endif
