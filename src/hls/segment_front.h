#ifndef QUILLON_HLS_SEGMENT_FRONT_H
#define QUILLON_HLS_SEGMENT_FRONT_H

// The fronts of the transport-stream and packed-audio segment writers: the
// tracks a segment name selects (images and timed metadata always go
// along) and the HLS playout switch.

#include "manifest/ism.h"
#include "manifest/request_front.h"

namespace trov {
namespace hls {

/// The name record of a transport-stream segment (read_segment_request):
/// the tracks its specs name, image and timed-metadata tracks always, the
/// delivery and key-frame flag of its directories. Its position is left to
/// the writer: a transport-stream segment refuses a closed playout switch
/// before it looks at the number.
request_name_t read_ts_segment_request(ism_t const& ism, char const* first,
                                       char const* last);

/// The same with the segment number read too: a packed-audio segment
/// refuses a bad number before a closed playout switch. Its delivery is
/// plain HLS, whatever its directories.
request_name_t read_audio_segment_request(ism_t const& ism, char const* first,
                                          char const* last);

/// The switch these segments obey: HLS's, whatever their directories ask.
playout_format_t get_hls_segment_switch(delivery_request_t delivery);

/// The front of the transport-stream writer: its type, the name read, the
/// HLS playout switch.
inline constexpr request_front_t ts_segment_front = request_front_t::naming(
  "video/MP2T", read_ts_segment_request, get_hls_segment_switch);

/// The front of the packed-audio writer: a transport-stream type until the
/// writer knows the track, the name and number read, the HLS playout
/// switch.
inline constexpr request_front_t audio_segment_front =
  request_front_t::naming("video/MP2T", read_audio_segment_request);

} // namespace hls
} // namespace trov

#endif
