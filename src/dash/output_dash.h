#ifndef QUILLON_DASH_OUTPUT_DASH_H
#define QUILLON_DASH_OUTPUT_DASH_H

// MPEG-DASH and CMAF segments (.dash, .m4s).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "dash/dash_segment_name.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "mp4/model/mp4_track.h"

namespace trov {

/// The fronts of the two segment writers: a video type until the writer
/// knows the track, the name read (a bad one is refused before any switch),
/// its tracks selected and the switch its directories obey checked.
inline constexpr request_front_t dash_segment_front =
  request_front_t("video/mp4", read_select_check)
    .with_name_reader(read_dash_time_segment_request)
    .with_switch_of(get_dash_segment_switch);
inline constexpr request_front_t m4s_segment_front =
  request_front_t("video/mp4", read_select_check)
    .with_name_reader(read_cmaf_segment_request)
    .with_switch_of(get_dash_segment_switch);

/// Writes a time-addressed segment once dash_segment_front has run.
/// Returns 0, or the fragment code when the fragment cannot be opened.
trov_result write_dash_segment(mp4_process_context_t& context, ism_t& ism,
                               request_name_t const& name);

/// Writes a number-addressed segment once m4s_segment_front has run; as
/// write_dash_segment.
trov_result write_m4s(mp4_process_context_t& context, ism_t& ism,
                      request_name_t const& name);

/// dash_segment_front, then write_dash_segment; [first, last) is the name
/// without its extension.
trov_result output_dash_segment(mp4_process_context_t& context, ism_t& ism,
                                char const* first, char const* last);

/// m4s_segment_front, then write_m4s.
trov_result output_m4s(mp4_process_context_t& context, ism_t& ism,
                       char const* first, char const* last);

/// The track of an initialisation segment made from `source`: the
/// segments' track id and timescale, only an audio track's encoder-delay
/// edit, the input's protection removed, PIFF as CENC, TTML as 'stpp';
/// under DVB-DASH (or for an input branded for in-band parameter sets) a
/// video track's AVC entries become one 'avc3' entry without parameter
/// sets.
trak_t make_dash_init_trak(mp4_process_context_t const& context, ism_t const& ism,
                           trak_t const& source);

} // namespace trov

#endif
