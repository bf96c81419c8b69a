#ifndef QUILLON_MANIFEST_CODEC_STRING_H
#define QUILLON_MANIFEST_CODEC_STRING_H

// The RFC 6381 codecs text of a track as HLS and MPEG-DASH signal it, from
// its first sample entry. Each codec family's text follows its ISO-BMFF
// binding, so that players parse it; the codec layer writes the parts after
// the four-character code.

#include "core/delivery.h"
#include "core/mp4_exception.h"
#include "mp4/model/mp4_track.h"

#include <cstdint>
#include <string>

namespace trov {

/// The codecs text of the track for a delivery. `version` is the
/// output's client-manifest version: HLS version 1 writes AVC as
/// "avc1.<profile>.<level>" in decimal with the level raised to 30. Empty
/// for handlers without one.
std::string get_codecs(trak_t const& trak, playout_format_t output_kind,
                       uint32_t version);

/// The codecs text of one video sample entry, as get_codecs gives it for
/// a track whose first entry it is.
std::string get_video_codecs(video_sample_entry_t const& entry,
                             playout_format_t delivery, uint32_t version);

} // namespace trov

#endif
