#ifndef QUILLON_METADATA_ID3_METADATA_H
#define QUILLON_METADATA_ID3_METADATA_H

// Timed ID3 samples as event messages: one event per scheme that the
// sample's frames belong to (Nielsen PRIV frames apart from the rest), each
// carrying a new ID3v2.4 tag with that scheme's frames.

#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/mp4_records_event.h"

#include <cstdint>
#include <vector>

namespace trov {

/// Appends the events of the ID3 tag [first, last), the bytes of `sample`
/// of a track of `timescale`: for "http://www.id3.org/" and then, when the
/// tag has Nielsen PRIV frames (owner "www.nielsen.com/..."), for
/// ("www.nielsen.com:id3:v1", "1"). Each is at the sample's decode time,
/// with an unknown duration and, as id, the low 32 bits of that decode
/// time, so that tags at different times never share an id and repeats of
/// one tag do. A damaged tag fails with the ID3 views' TROV_415 before any
/// event is appended.
void load_id3_metadata(std::vector<emsg_t>& events, uint32_t timescale,
                       sample_t const& sample, uint8_t const* first,
                       uint8_t const* last);

} // namespace trov

#endif
