#ifndef QUILLON_LIVE_INGEST_INGEST_MOOF_SHIFT_H
#define QUILLON_LIVE_INGEST_INGEST_MOOF_SHIFT_H

// Moving the times a moof carries: a restarted encoder's fragments stored
// after what the stream already holds.

#include <cstdint>
#include <functional>
#include <vector>

namespace trov {

/// The moof [first, last) with the times of each traf moved on by
/// `ticks(track_id)`: the tfdt's base media decode time, the tfxd's
/// absolute time and the times of the tfrf's entries. A box whose 32-bit
/// field cannot hold its new time is written as version 1, and the offsets
/// that count from the moof's first byte (trun data offsets, saio offsets)
/// follow the bytes that grew. A box that does not fit its parent, or a
/// field that does not fit its box: TROV_415 "Invalid moof box (...)".
std::vector<uint8_t> shift_moof_times(uint8_t const* first, uint8_t const* last,
                                      std::function<uint64_t(uint32_t)> const& ticks);

} // namespace trov

#endif
