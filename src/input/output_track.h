#ifndef QUILLON_INPUT_OUTPUT_TRACK_H
#define QUILLON_INPUT_OUTPUT_TRACK_H

// One track that an output request serves: the track record it is opened
// from, and what the backend that opened its fragment reports about it
// (whether it was the last, cache times, its place and the fragments
// around it).

#include "core/delivery.h"
#include "manifest/smil_switch.h"
#include "mp4/fragment_timeline.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

struct output_track_t
{
  /// For `delivery` over a copy of `smil_switch`:
  /// not last, every time and the index 0, an empty timeline in the
  /// track's media timescale.
  output_track_t(delivery_request_t delivery, smil_switch_t const& smil_switch);

  /// The delivery the track is served for.
  delivery_request_t kind_;
  smil_switch_t smil_switch_;
  /// The opened fragment is the last one the track has so far; companion
  /// tracks are then read to their end.
  bool is_last_fragment_ = false;
  /// The opened fragment is the first of a presentation that cannot grow
  /// at its start; companion tracks are then read from their beginning, so
  /// that sound a few milliseconds ahead of the first picture is kept.
  bool is_first_fragment_ = false;
  /// Microseconds since 1970; 0 when unknown or none.
  uint64_t last_modified_ = 0;
  uint64_t expires_ = 0;
  uint64_t sunset_ = 0;
  /// The 0-based position of the opened fragment in the track's list.
  uint64_t fragment_index_ = 0;
  /// The opened fragment and the ones the backend looks ahead to.
  fragment_timeline_t fragment_timeline_;
};

/// The tracks of one output request, the lead track first.
using output_tracks_t = std::vector<std::unique_ptr<output_track_t>>;

} // namespace trov

#endif
