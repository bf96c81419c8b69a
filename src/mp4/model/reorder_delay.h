#ifndef QUILLON_MP4_MODEL_REORDER_DELAY_H
#define QUILLON_MP4_MODEL_REORDER_DELAY_H

// How far a reordered video track's pictures may be presented after they
// are decoded, as the track's own parameter sets announce it: a constant of
// the track, known from its header alone, so that every segment and the
// header written for them agree on it.

#include <cstdint>

namespace trov {

struct trak_t;

/// The frames a decoder may hold back, as the first video entry's sequence
/// parameter set announces it; 0 when it does not (or the track is no
/// video).
uint32_t reorder_frames(trak_t const& trak);

/// The reorder depth (reorder_frames) times the length of one picture that
/// the same parameter set's timing gives, in `timescale` (rounded up); 0
/// when either is not announced, the depth is beyond what a decoder holds
/// (16 pictures) or the product does not fit a composition offset.
uint32_t reorder_delay(trak_t const& trak, uint32_t timescale);

} // namespace trov

#endif
