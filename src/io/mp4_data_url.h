#ifndef QUILLON_IO_MP4_DATA_URL_H
#define QUILLON_IO_MP4_DATA_URL_H

// data: URLs (RFC 2397): inputs carried inline in the URL text. A URL is
// made around a byte payload, its payload is decoded into a stream buffer,
// and it can be replaced by a short form that names only the payload's size
// and SHA-256, for logs and statistics.

#include "core/mp4_uri.h"

#include <cstdint>
#include <streambuf>

namespace trov {

/// The data URL of the bytes [first, last): scheme "data" and the path
/// ";base64," + the base64 text; prints as "data:;base64,...".
url_t create_data_url(uint8_t const* first, uint8_t const* last);

/// Writes the decoded payload of a data URL to `sink`; a null sink only
/// validates. The URL's path is read as it was decoded by the URL parser:
/// [type "/" subtype] *(";" attribute "=" value) [";base64"] "," payload,
/// with RFC 2045 tokens. Throws TROV_400 with "'/' expected in data URL",
/// "RFC2045 token expected in data URL", "<attribute>=<value> expected in
/// data URL" or "',' expected in data URL"; the base64 decoder's TROV_415
/// for a broken base64 payload; the check "url.is_data()" for another
/// scheme.
void data_url_extract(url_t const& url, std::streambuf* sink);

/// For a data URL, the data URL whose path is ",size:" + the payload length
/// in decimal + ",sha256:" + the payload's SHA-256 in upper-case
/// hexadecimal; any other URL unchanged. Payload errors as for
/// data_url_extract.
url_t data_url_fingerprint(url_t const& url);

/// The short form of a data URL whose decoded payload is [first, last).
url_t data_url_fingerprint(uint8_t const* first, uint8_t const* last);

} // namespace trov

#endif
