#ifndef QUILLON_LIVE_INGEST_INGEST_ANNOUNCEMENT_H
#define QUILLON_LIVE_INGEST_INGEST_ANNOUNCEMENT_H

// The tracks an ingest stream announces: a server manifest for the
// publishing point's URL whose track records (sources: the stream's media
// file) and protection-system records describe the stream.

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "manifest/ism.h"

#include <cstdint>
#include <memory>
#include <string>

namespace trov {

/// From the moov box [first, last): its pssh records, and one record per
/// non-empty trak (the first of each track id), its bitrate, when the
/// track gives none, the number after the first '-' of the stream name
/// times 1000. Tracks that the server manifest could not describe so that
/// it reads back (an AVC entry without SPS or PPS) fail with TROV_415.
/// Failures throw (the caller ignores them).
std::unique_ptr<ism_t> announcement_from_moov(mp4_process_context_t& context,
                                              url_t const& manifest_url,
                                              std::string const& stream_name,
                                              uint8_t const* first, uint8_t const* last);

/// From the payload of a stream box behind its extended type: version and
/// flags, then SMIL. Shorter than 4 bytes: TROV_415 "Invalid stream box".
std::unique_ptr<ism_t> announcement_from_stream_box(mp4_process_context_t& context,
                                                    url_t const& manifest_url,
                                                    std::string const& stream_name,
                                                    uint8_t const* first, uint8_t const* last);

} // namespace trov

#endif
