#ifndef QUILLON_DASH_OUTPUT_DASH_H
#define QUILLON_DASH_OUTPUT_DASH_H

// MPEG-DASH and CMAF segments (.dash, .m4s).

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "manifest/request_front.h"
#include "mp4/mp4_track.h"

namespace trov {

/// The front of both segment writers: a video type until the writer knows
/// the track. The writers select the tracks of the name and check the
/// switch of its delivery themselves, in that order: a number past the
/// last cue of a subtitle track is answered from every track of the
/// presentation, which a selection before the writer would have dropped.
inline constexpr request_front_t dash_segment_front{ "video/mp4", nullptr,
                                                     playout_format_none };

/// Writes a time-addressed segment; [first, last) is the name without its
/// extension. Returns 0, or the fragment code when the fragment cannot be
/// opened.
trov_result output_dash_segment(mp4_process_context_t& context, ism_t& ism,
                                char const* first, char const* last);

/// Writes a number-addressed segment; as output_dash_segment.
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
