#ifndef QUILLON_LIVE_READ_PUBPOINT_WINDOW_H
#define QUILLON_LIVE_READ_PUBPOINT_WINDOW_H

// The time window a client may see of a publishing point: the requested
// range, else the DVR window behind the live edge, moved back by the time
// shift; and whether the presentation is still presented as live.

#include "core/mp4_exception.h"
#include "manifest/ism.h"
#include "mp4/model/mp4_sample_time.h"

#include <cstdint>

namespace trov {

/// A window whose ends keep their own timescales; an end time of
/// UINT64_MAX is open.
struct pubpoint_window_t
{
  scaled_time_t begin_{0, 1};
  scaled_time_t end_{UINT64_MAX, 1};
  /// The window follows the live edge.
  bool is_live_ = true;
};

/// How far the DVR window reaches back, as value / timescale seconds: the
/// longer of lookahead_fragments + 1 fragments of the minimum fragment
/// length (at least three for HLS) and dvr_window_length (the fragments on
/// a tie). The fragment product is exact: it cannot wrap.
scaled_time_t get_dvr_length(ism_t const& ism, delivery_request_t delivery);

/// The window of a presentation whose timed streams reach `stored_end`
/// (`is_ended` when every one of them stopped). `requested_begin` and
/// `requested_end` are the request's bounds in microseconds, UINT64_MAX
/// when not given. A given bound, a requested end at or before the stored
/// end, or an ended presentation whose manifest keeps an archive
/// (archiving, archive_length) is no longer live, and the latter is shown
/// whole; but for HLS, whose ended media playlists keep the DVR window
/// before the stored end (a playlist only loses segments at its front). An
/// ended presentation whose window reaches the stored end is open-ended.
pubpoint_window_t get_pubpoint_window(ism_t const& ism, delivery_request_t delivery,
                                      scaled_time_t const& stored_end,
                                      bool is_ended, uint64_t requested_begin,
                                      uint64_t requested_end);

/// floor(value * to / from), with one unit of `from` added to the value
/// first when `widen` and `from` is the finer timescale (from > to). An open
/// time (UINT64_MAX) stays open and a result beyond 64 bits saturates to it.
/// A zero `from` fails the rescale check "from != 0".
uint64_t rescale_window_time(uint64_t value, uint32_t to, uint32_t from,
                             bool widen);

} // namespace trov

#endif
