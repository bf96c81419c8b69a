#ifndef QUILLON_DASH_MPD_PRESENTATION_TIME_OFFSET_H
#define QUILLON_DASH_MPD_PRESENTATION_TIME_OFFSET_H

// Where the media of an MPD Period start and how long the Period lasts,
// from the fragment timelines of its AdaptationSets: the Period runs from
// the earliest start of its audio and video to the latest end, so that a
// track that starts or ends apart from the others keeps all its frames,
// each at the time the HLS, Smooth, HDS and progressive outputs give it.

#include "core/mp4_types.h"
#include "manifest/client_manifest.h"
#include "manifest/ism.h"
#include "mp4/fragment_timeline.h"
#include "mpd/mpd_model.h"

#include <cstdint>
#include <vector>

namespace trov {

/// The time (seconds, over the timescale of the timeline that set it) at
/// which the Period's media start, the one presentation time offset of all
/// its AdaptationSets: the earliest start over its audio and video
/// AdaptationSets, or over all when it has neither; the i-th timeline
/// belongs to the i-th AdaptationSet. Sets the Period's duration to the
/// latest end minus that start, except while a live presentation goes on
/// (a Period without AdaptationSets then starts at 0). A track without
/// fragments fails with TROV_404; a stored Period without AdaptationSets
/// with TROV_500 "has_timeline".
frac64_t get_presentation_time_offset(create_client_manifest const& source,
                                      std::vector<fragment_timeline_t> const& timelines,
                                      mpd::period_t& period);

/// A number template announces as many segments as its duration fits into
/// the Period's duration, rounded up, and players ask for each of them:
/// where the latest end lies past the grid end of an audio or video
/// template (its last fragment longer than the nominal duration), the
/// Period ends at the earliest such grid end, so that no segment is
/// announced that the track does not have. True when the duration changed
/// (the templates are then made again). The i-th timeline belongs to the
/// i-th AdaptationSet, whose template must exist.
bool fit_period_to_numbered_segments(std::vector<fragment_timeline_t> const& timelines,
                                     mpd::period_t& period);

/// What the server manifest changes of a Period's start: in a dynamic MPD
/// whose availability start lies before 2014-03-01T12:36:21Z the timeline
/// times are not wall-clock times, so with a DVR window the offset becomes 0
/// and without one the availability start moves later by the offset; then
/// `mpd_period_start` sets the Period's start. `mpd_presentation_time_offset`
/// is added to the offset of any MPD; a sum whose terms do not fit fails
/// with TROV_500.
/// A live presentation's `live_anchor` (the wall time in microseconds at
/// which the Period's media time 0 was live, 0 for wall-clock times) moves
/// an availability start that the manifest leaves unset; a later Period
/// (a new encoder's) then starts where its first segment was live.
void adjust_presentation_time_offset(ism_t const& ism, mpd::mpd_t& mpd,
                                     mpd::period_t& period, frac64_t& offset,
                                     int64_t live_anchor = 0);

/// Microseconds of a time in `timescale`, as the MPD builder converts
/// times: the tick after `time` for timescales finer than a microsecond.
uint64_t get_mpd_microseconds(uint64_t time, uint32_t timescale);

} // namespace trov

#endif
