#ifndef QUILLON_MANIFEST_SMOOTH_DESCRIPTION_H
#define QUILLON_MANIFEST_SMOOTH_DESCRIPTION_H

// How Smooth Streaming manifests and server manifests name a sample entry's
// codec: the Smooth FourCC, the WAVE format tag (AudioTag) and the raw
// codec private data (FourCCData).

#include "mp4/entry/mp4_sample_entry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// "AVC1", "AACL", "EC-3", "WVC1", ... by the entry's original code; codes
/// Smooth Streaming names as in MP4 are returned unchanged.
uint32_t get_smooth_fourcc(sample_entry_t const& entry);

/// The WAVE format tag: 255 AAC, 85 other MPEG audio, 146 AC-3, 65534
/// (WAVE_FORMAT_EXTENSIBLE) E-AC-3 and DTS, the tag of WMA; 0 otherwise.
uint32_t get_audio_tag(sample_entry_t const& entry);

/// AC-3, E-AC-3 and DTS: the configuration bytes; avc3: the avcC record;
/// VP8/9/10: the vpcC box; empty for other codes.
std::vector<uint8_t> get_raw_codec_private_data(sample_entry_t const& entry);

} // namespace trov

#endif
