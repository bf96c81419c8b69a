#ifndef QUILLON_DRM_FRAGMENT_IV_H
#define QUILLON_DRM_FRAGMENT_IV_H

// The first IV of each encrypted fragment of a track, for the outputs that
// make every fragment on its own request (MPEG-DASH and Smooth Streaming
// segments): no fragment knows the IV its predecessor ended with, so each
// derives its own from where it starts.

#include "core/mp4_types.h"

#include <array>
#include <cstdint>

namespace trov {

/// The IV of the first sample of the fragment that starts at `start_time`
/// (in the timescale the fragment is written in) of the track of `digest`:
/// the first 8 bytes of `key_iv`, read as a big-endian number, plus the
/// time and the first 8 bytes of the digest (modulo 2^64); the last 8
/// bytes unchanged.
///
/// Added, not mixed in bit by bit: the encryptor counts each sample's IV
/// up from here (by one per sample for 8-byte IVs, by the 16-byte blocks
/// for 16-byte IVs, the carry reaching the first 8 bytes at most once per
/// 2^64 blocks), and a fragment holds no more samples than it lasts ticks,
/// so the IVs of one fragment end before the next fragment's begin. The
/// first 8 bytes of all a track's IVs lie in one window of the track's
/// duration in ticks plus one, counted from the key's IV plus the digest
/// modulo 2^64: a window that passes 2^64 wraps to 0 and still never
/// reaches its own start while the duration stays below 2^64 - 1 ticks
/// (58 000 years at 10 MHz), so no IV repeats along the track. With an
/// exclusive-or the starts of two fragments land in any order, and one can
/// fall inside the IVs of another.
uint128_t get_fragment_iv(uint128_t const& key_iv, uint64_t start_time,
                          std::array<uint8_t, 32> const& digest);

} // namespace trov

#endif
