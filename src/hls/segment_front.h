#ifndef QUILLON_HLS_SEGMENT_FRONT_H
#define QUILLON_HLS_SEGMENT_FRONT_H

// The fronts of the transport-stream and packed-audio segment writers: the
// tracks a segment name selects (images and timed metadata always go
// along) and the HLS playout switch.

#include "input/segment_name.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"

namespace trov {
namespace hls {

/// The name record of a transport-stream segment (read_segment_request):
/// the tracks its specs name, image and timed-metadata tracks always, the
/// delivery and key-frame flag of its directories, the position left for
/// its number step.
request_name_t read_ts_segment_request(ism_t const& ism, char const* first,
                                       char const* last);

/// The same for a packed-audio segment, whose delivery is plain HLS
/// whatever its directories.
request_name_t read_audio_segment_request(ism_t const& ism, char const* first,
                                          char const* last);

/// The switch these segments obey: HLS's, whatever their directories ask.
playout_format_t get_hls_segment_switch(delivery_request_t delivery);

/// The front of the transport-stream writer: its type, the name read, its
/// tracks selected, the HLS playout switch, and only then its position
/// (number or "-t-" time): a closed switch is refused before a bad number.
inline constexpr request_front_t ts_segment_front =
  request_front_t("video/MP2T", {step_read_name, step_select_tracks, step_check_switch,
                                 step_read_number})
    .with_name_reader(read_ts_segment_request)
    .with_number_reader(read_segment_position)
    .with_switch_of(get_hls_segment_switch);

/// The front of the packed-audio writer: a transport-stream type until the
/// writer knows the track, the name and its number read (a bad number is
/// refused before anything else), its tracks selected, the HLS playout
/// switch.
inline constexpr request_front_t audio_segment_front =
  request_front_t("video/MP2T", {step_read_name, step_read_number, step_select_tracks,
                                 step_check_switch})
    .with_name_reader(read_audio_segment_request)
    .with_number_reader(read_segment_number);

} // namespace hls
} // namespace trov

#endif
