#ifndef QUILLON_LIVE_READ_PUBPOINT_LOOKUP_H
#define QUILLON_LIVE_READ_PUBPOINT_LOOKUP_H

// One media fragment of a publishing-point track, by its number on the
// output's fixed grid or by its start time: the timeline around the
// position, the fragment's samples through a recipe, and what the output
// needs beyond them (last fragment, look-ahead, cache times).

#include "core/delivery.h"
#include "input/output_track.h"
#include "live/read/pubpoint.h"
#include "manifest/splice_points.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_records_event.h"

#include <cstdint>
#include <vector>

namespace trov {

/// Finds a fragment in a list of timelines.
struct finder_t
{
  virtual ~finder_t() = default;
  virtual mpd_times_t::const_iterator find(mpd_times_t const& times) const = 0;
};

/// The fragment of a sequence number.
struct find_by_index_t : finder_t
{
  explicit find_by_index_t(uint64_t index) : index_(index) {}
  mpd_times_t::const_iterator find(mpd_times_t const& times) const override;
  uint64_t index_;
};

/// The fragment whose start, in `timescale_`, is `time_` exactly.
struct find_by_time_t : finder_t
{
  find_by_time_t(uint64_t time, uint32_t timescale, uint32_t media_timescale)
    : time_(time), timescale_(timescale), media_timescale_(media_timescale) {}
  mpd_times_t::const_iterator find(mpd_times_t const& times) const override;
  uint64_t time_;
  uint32_t timescale_;
  uint32_t media_timescale_;
};

/// The state, updated_at, expires_at and duration of the longest stream
/// with the pubpoint's track name and bitrate; none: TROV_404 "Stream
/// <name> @ <bitrate> not found".
stream_row_t load_stream_status(pubpoint_t& pubpoint);

/// construct_timeline over the pubpoint's database, manifest and track,
/// with a copy of `window`.
fragment_timelines_t pubpoint_construct_timeline(pubpoint_t& pubpoint,
                                                 time_span_t window,
                                                 delivery_request_t delivery,
                                                 std::vector<emsg_t> const& events);

/// The fragment of number `index` on the output's fixed grid.
sample_table_t pubpoint_get_offset_by_index(pubpoint_t& pubpoint, uint64_t index,
                                            delivery_request_t delivery,
                                            output_track_t& track);

/// The fragment that starts at `time` in `timescale`.
sample_table_t pubpoint_get_offset_by_time(pubpoint_t& pubpoint, uint64_t time,
                                           uint32_t timescale, delivery_request_t delivery,
                                           output_track_t& track);

/// The common body: `window` (media timescale) holds the located
/// fragment's start and end afterwards.
sample_table_t pubpoint_get_offset(pubpoint_t& pubpoint, output_track_t& track,
                                   finder_t const& finder, time_span_t& window,
                                   stream_row_t const& status, delivery_request_t delivery);

} // namespace trov

#endif
