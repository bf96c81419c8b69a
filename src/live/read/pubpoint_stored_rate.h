#ifndef QUILLON_LIVE_READ_PUBPOINT_STORED_RATE_H
#define QUILLON_LIVE_READ_PUBPOINT_STORED_RATE_H

// The bit rate that a live playlist's stored fragments carry, bytes over
// duration: an encoder's declared rate may be 0 (ffmpeg copying a stream
// declares none) or far from what it sends, and players choose variants
// by the rate the master playlist gives.

#include "core/mp4_types.h"
#include "io/db.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// One track of a playlist: its name, the span [begin_, end_) of the window
/// in `timescale_` (the timescale of its stored times) and the rate the
/// encoder declared for it (0: none).
struct stored_track_span_t
{
  std::string track_name_;
  uint32_t timescale_ = 0;
  uint64_t begin_ = 0;
  uint64_t end_ = UINT64_MAX;
  uint32_t declared_ = 0;
};

/// How many of the newest fragments of each track are measured: enough to
/// even out a few busy ones, few enough for a playlist request.
constexpr uint32_t stored_rate_fragments = 64;

/// Bits per second of the stored bytes (moofs and mdats) of `tracks` over
/// the span of the first track's newest fragments in its window (at most
/// stored_rate_fragments), the other tracks' fragments of that span added,
/// each stored moof counted once even when several of the tracks share it. When a moof is shared with a track outside `tracks` (a muxed
/// push, its audio and video playlists apart), that track's bytes cannot
/// be told apart: its declared rate is taken off, and nothing is measured
/// when `tracks` declare a rate of their own or nothing would remain.
/// Nothing without a fragment either.
optional<uint64_t> measure_stored_bitrate(db_t& db,
                                          std::vector<stored_track_span_t> const& tracks);

} // namespace trov

#endif
