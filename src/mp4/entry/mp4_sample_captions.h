#ifndef QUILLON_MP4_ENTRY_MP4_SAMPLE_CAPTIONS_H
#define QUILLON_MP4_ENTRY_MP4_SAMPLE_CAPTIONS_H

// The caption probe of a track's sample: whether its SEI carries ATSC A/53
// caption data, decided by the sample entry's codec.

#include "mp4/entry/mp4_sample_entry.h"

#include <cstdint>

namespace trov {

/// Whether any SEI message of the sample [first, last) is ATSC caption
/// data. AVC and HEVC entries (by their original code, so protected entries
/// decide as their codec) walk the sample with the entry's NAL unit length;
/// every other entry, Dolby Vision ones included, has no captions.
bool sample_has_captions(sample_entry_t const& entry, uint8_t const* first,
                         uint8_t const* last);

} // namespace trov

#endif
