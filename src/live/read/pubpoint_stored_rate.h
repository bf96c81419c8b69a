#ifndef QUILLON_LIVE_READ_PUBPOINT_STORED_RATE_H
#define QUILLON_LIVE_READ_PUBPOINT_STORED_RATE_H

// What a live playlist's segments carry, from the sizes of the stored
// fragments: an encoder's declared rate may be 0 (ffmpeg copying a stream
// declares none) or far from what it sends, and players choose variants
// by the rates the master playlist gives, which are the segments' bytes
// over their durations.

#include "core/mp4_types.h"
#include "io/db.h"
#include "mp4/fragment_timeline.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// One track of a playlist as its stream rows know it: the track name and
/// the bitrate that select its fragments (as its fragment requests do:
/// two renditions of one encoder share the name), the timescale of its
/// stored times and the rate the encoder declared for it (0: none).
struct stored_track_t
{
  std::string track_name_;
  uint32_t system_bitrate_ = 0;
  uint32_t timescale_ = 0;
  uint32_t declared_ = 0;
};

/// The stored bytes of one track in each segment of a list.
using stored_track_bytes_t = std::vector<uint64_t>;

/// The stored bytes (moofs and mdats) that each of `tracks` puts into each
/// fragment of `segments` (the segments of one playlist, in order, as
/// for_each_fragment lists them), by track in the order given. A fragment
/// counts into the segments it overlaps, in proportion, and where no
/// segment lies (a hole between encoders) it counts nowhere. A moof that
/// several of the tracks share is counted once, for the first of them.
/// When a moof is shared with a track outside `tracks` (a muxed push, its
/// audio and video playlists apart), that track's bytes cannot be told
/// apart: its declared rate over each segment is taken off the first
/// track's bytes, and nothing is measured when `tracks` declare a rate of
/// their own or nothing would remain. Nothing without a stored fragment
/// in the segments either.
optional<std::vector<stored_track_bytes_t>>
measure_stored_segment_bytes(db_t& db, std::vector<stored_track_t> const& tracks,
                             fragment_timelines_t const& segments);

} // namespace trov

#endif
