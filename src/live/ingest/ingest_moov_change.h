#ifndef QUILLON_LIVE_INGEST_INGEST_MOOV_CHANGE_H
#define QUILLON_LIVE_INGEST_INGEST_MOOV_CHANGE_H

// Whether a stream's new moov still describes the fragments stored under
// the one before it. Readers take a fragment's samples through the sample
// description of the stream's latest moov: an encoder that comes back with
// other codec settings, another timescale or another kind of track in a
// track stored before would make what is stored unreadable.

#include <cstdint>
#include <string>

namespace trov {

/// The first track of `fresh` that `stored` also holds (by track ID) with
/// another handler, media timescale, or sample descriptions of other
/// codes or codec configurations, described for a log line ("track 1: another timescale
/// (90000, stored 12800)"); empty when there is none. Both are whole moov
/// boxes; a malformed one fails as the moov views do.
std::string moov_change(uint8_t const* stored_first, uint8_t const* stored_last,
                        uint8_t const* fresh_first, uint8_t const* fresh_last,
                        uint32_t& track_id);

} // namespace trov

#endif
