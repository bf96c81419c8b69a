#ifndef QUILLON_DASH_MPD_LIVE_SESSION_H
#define QUILLON_DASH_MPD_LIVE_SESSION_H

// Where a live Period starts, by the push its media come from: a player
// reading the MPD again finds every Period it saw with the same id and
// start, and the MPD's availability start where it was, however far the
// DVR window has moved since: both follow from when each push began, not
// from the first fragment the window still holds.

#include "core/mp4_types.h"
#include "manifest/client_manifest.h"
#include "manifest/ism.h"
#include "mp4/fragment_timeline.h"
#include "mpd/mpd_model.h"

#include <cstdint>
#include <vector>

namespace trov {

/// The push of a live Period's media.
struct live_session_t
{
  /// Microseconds since 1970 at which media time 0 of the presentation's
  /// first push was live (0 for wall-clock times).
  int64_t origin_ = 0;
  /// Microseconds since 1970 at which media time 0 of this push was live.
  int64_t anchor_ = 0;
  /// Where the push began: seconds over the timescale of the timeline
  /// that began first.
  frac64_t start_;
  /// The push was the presentation's first.
  bool first_ = false;
};

/// The push of a dynamic Period whose i-th timeline belongs to its i-th
/// AdaptationSet: known when the source knows the presentation's origin
/// and every audio and video timeline (every timeline when there are
/// none) where its push began, and the manifest fixes none of the times
/// (availability start, Period start, presentation time offset).
optional<live_session_t> get_live_session(create_client_manifest const& source,
                                          ism_t const& ism, mpd::mpd_t const& mpd,
                                          std::vector<fragment_timeline_t> const& timelines,
                                          mpd::period_t const& period);

/// The Period placed by its push. The MPD's first Period sets the
/// availability start to the origin. The first push's Period starts at 0
/// with its media times as its own (offset 0) when there is a DVR window,
/// else the availability start moves on by `offset`, as for any live
/// point; a later push's Period is named by its start (in milliseconds)
/// and starts when its media time `start_` was live, its offset the
/// push's start (a duration the Period has grows by the media of the push
/// the window no longer holds).
void place_live_period(ism_t const& ism, mpd::mpd_t& mpd, mpd::period_t& period,
                       frac64_t& offset, live_session_t const& session);

} // namespace trov

#endif
