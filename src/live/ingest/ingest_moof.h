#ifndef QUILLON_LIVE_INGEST_INGEST_MOOF_H
#define QUILLON_LIVE_INGEST_INGEST_MOOF_H

// What ingest stores of a moof: for each traf, its track and its span.

#include <cstdint>
#include <vector>

namespace trov {

struct ingest_traf_t
{
  uint32_t track_id_ = 0;
  /// Decode time of the first sample and the sum of the sample durations,
  /// in the track's timescale.
  uint64_t time_ = 0;
  uint64_t duration_ = 0;
  /// How far before 0 the traf's own time lies (a primed first fragment
  /// taken from 0); 0 for every other traf.
  uint64_t before_zero_ = 0;
};

/// The trafs of the moof box [first, last), in order: the time and
/// duration of a tfxd when the traf has one, else the tfdt's time and the
/// sum of the sample durations (the tfhd default for runs without their
/// own). A time of 2^63 or more is a negative one (an encoder's primed
/// first tfxd): the traf is taken from 0, its duration shortened by as much
/// (0 at the least), and before_zero_ says by how much. A traf without tfhd: TROV_415 "Missing tfhd box"; with
/// neither tfxd nor tfdt: TROV_415 "Missing tfxd or tfdt box".
std::vector<ingest_traf_t> read_ingest_trafs(uint8_t const* first, uint8_t const* last);

} // namespace trov

#endif
