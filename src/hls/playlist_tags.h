#ifndef QUILLON_HLS_PLAYLIST_TAGS_H
#define QUILLON_HLS_PLAYLIST_TAGS_H

// The printers of single playlist lines that master and media playlists
// share: a rendition (EXT-X-MEDIA and the own "#KVX-X-..." tags that
// describe a rendition or variant completely on one line), a variant
// (EXT-X-STREAM-INF with its URI line, EXT-X-I-FRAME-STREAM-INF) and a key
// tag.

#include "core/mp4_types.h"
#include "input/m3u8_types.h"
#include "io/bucket_writer.h"

#include <cstdint>
#include <string>

namespace trov {
namespace hls {

/// The FRAME-RATE text of a rate n/d: floor(n * 1000 / d) thousandths of a
/// frame per second as decimal seconds (25, 29.97, 23.976). A result above
/// 32 bits of thousandths fails the rescaling check (TROV_500).
std::string format_frame_rate(frac32_t const& rate);

/// A URI text as playlists print it: a double quote, which a quoted
/// attribute cannot hold, a URI may not contain, and URL texts leave as it
/// is in query arguments, is written percent-encoded ("%22" reads back as
/// the same argument).
std::string quoted_uri_text(std::string const& uri);

/// Writes `value` in decimal.
void write_decimal(bucket_writer& writer, uint64_t value);

/// One rendition line for `tag` ("#EXT-X-MEDIA", "#KVX-X-MEDIA",
/// "#KVX-X-STREAM-INF" or "#KVX-X-I-FRAME-STREAM-INF"), with its line end.
/// EXT-X-MEDIA carries the rendition attributes only; the own tags add
/// BANDWIDTH, CODECS and the picture attributes, and always give the URI as
/// an attribute.
void write_media_tag(bucket_writer& writer, char const* tag,
                     media_t const& media);

/// One variant: EXT-X-STREAM-INF and its URI line, or
/// EXT-X-I-FRAME-STREAM-INF with the URI as attribute (an empty URI fails
/// with "!stream_inf.url_.empty()", TROV_500). A comment goes before it
/// after an empty line.
void write_stream_inf(bucket_writer& writer, stream_inf_t const& stream_inf);

/// The key tag of `signaling` without line end: tag, METHOD, the other
/// attributes as stored, URI, IV (0x and 32 upper-case digits), KEYFORMAT
/// and KEYFORMATVERSIONS.
void write_key_tag(bucket_writer& writer, hls_signaling_data_t const& signaling);

} // namespace hls
} // namespace trov

#endif
