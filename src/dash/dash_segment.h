#ifndef QUILLON_DASH_DASH_SEGMENT_H
#define QUILLON_DASH_DASH_SEGMENT_H

// The pieces of a DASH segment that do not need a request: the track id a
// segment carries, the default protection scheme of an output kind, and
// the IV of each encrypted fragment.

#include "core/mp4_types.h"
#include "mp4/mp4_track.h"

#include <array>
#include <cstdint>

namespace trov {

/// The track id written into segments: the track's own for DTS audio (its
/// players look it up), 1 for everything else.
uint32_t get_dash_track_id(trak_t const& trak);

/// The scheme a key without one of its own protects with: cenc for
/// MPEG-DASH, cbcs for HLS and HLS key frames. Any other output kind fails
/// the assertion "unexpected playout format" (TROV_500).
uint32_t get_scheme_type(uint32_t playout);

/// The IV of the first sample of the fragment that starts at
/// `base_media_decode_time` (output timescale) of the track of `digest`:
/// the first 8 bytes of `key_iv`, read as a big-endian number, plus the
/// time and the first 8 bytes of the digest (modulo 2^64); the last 8
/// bytes unchanged. Added, not mixed in bit by bit: the encryptor counts
/// each sample's IV up from here (by one per sample for 8-byte IVs, by the
/// 16-byte blocks for 16-byte IVs), and a fragment holds no more samples
/// than it lasts ticks, so the IVs of one fragment end before the next
/// fragment's begin and no IV repeats along the track.
uint128_t get_dash_fragment_iv(uint128_t const& key_iv,
                               uint64_t base_media_decode_time,
                               std::array<uint8_t, 32> const& digest);

} // namespace trov

#endif
