#ifndef QUILLON_HLS_SEGMENT_FRONT_H
#define QUILLON_HLS_SEGMENT_FRONT_H

// The fronts of the transport-stream and packed-audio segment writers: the
// tracks a segment name selects (images and timed metadata always go
// along) and the HLS playout switch.

#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "manifest/track_spec.h"

namespace trov {
namespace hls {

/// The tracks that the name [first, last) selects: those its track specs
/// name, image and timed-metadata tracks always (read_segment_name,
/// parse_track_spec: a malformed name is TROV_400). The segment number is
/// not read: a transport-stream segment refuses a closed playout switch
/// before it looks at the number.
optional<insert_track_t> read_segment_selection(ism_t const& ism,
                                                char const* first,
                                                char const* last);

/// read_segment_selection, and the segment number read too: a
/// packed-audio segment refuses a bad number before a closed playout
/// switch.
optional<insert_track_t> read_audio_segment_selection(ism_t const& ism,
                                                      char const* first,
                                                      char const* last);

/// The front of the transport-stream writer: its type, the tracks of the
/// name, the HLS playout switch.
inline constexpr request_front_t ts_segment_front{
  "video/MP2T", read_segment_selection, playout_format_hls };

/// The front of the packed-audio writer: a transport-stream type until the
/// writer knows the track, the tracks and number of the name, the HLS
/// playout switch.
inline constexpr request_front_t audio_segment_front{
  "video/MP2T", read_audio_segment_selection, playout_format_hls };

} // namespace hls
} // namespace trov

#endif
