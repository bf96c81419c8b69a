#ifndef QUILLON_LIVE_INGEST_PATH_H
#define QUILLON_LIVE_INGEST_PATH_H

// The ingest path behind a publishing point's .isml (the request's `file`
// option): '/'-separated name(value) segments, of which Events(id) names
// the event and the first Streams(id) the stream. Both ids become files and
// directories inside the publishing point's directory, so they are checked
// here, once, before anything is built from them.

#include <cstddef>
#include <string>

namespace trov {

/// The name before the first '(' and the value up to the next ')' of the
/// segment [first, last), both percent-decoded ('+' stays '+'); anything
/// after the ')' is ignored. No '(': TROV_PARSE_ERROR "Missing ("; no ')'
/// after it: TROV_PARSE_ERROR "Missing )"; a bad escape: TROV_415.
void parse_path_segment(char const* first, char const* last,
                        std::string& name, std::string& value);

/// Scans the segments of [first, last): a name beginning with "event"
/// (any case) sets `event_id` (a later one wins), the first beginning with
/// "stream" sets `stream_id` and ends the scan; every segment before it must
/// read as name(value). No stream id: TROV_PARSE_ERROR "Missing stream id".
/// Either id that is not a relative path of [A-Za-z0-9._-] components
/// separated by '/' (none empty, "." or ".."): TROV_PARSE_ERROR "Invalid
/// stream id" or "Invalid event id". So is a stream id whose file would be
/// anything but media (a server manifest, database, playlist or key
/// extension) and either id with a component that is a point's media
/// folder ("<name>.isml.d") or a temporary file (".kvx."). An absent event
/// id is empty.
void parse_ingest_path(char const* first, char const* last,
                       std::string& event_id, std::string& stream_id);

/// The stream name of a stream id: ".ismv" appended when its last path
/// component has no '.'.
std::string add_default_extension(std::string const& stream_id);

/// The longest component of an id: a file name, with room for an archive
/// segment's "-<n>", stays within what file systems take (255 bytes).
constexpr std::size_t max_ingest_component_size = 200;
/// The longest id.
constexpr std::size_t max_ingest_id_size = 512;

/// Whether `id` is a relative path of [A-Za-z0-9._-] components separated
/// by '/', none of them empty, "." or "..", none longer than
/// max_ingest_component_size, the whole at most max_ingest_id_size.
bool is_safe_ingest_id(std::string const& id);

} // namespace trov

#endif
