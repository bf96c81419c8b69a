#ifndef QUILLON_MP4_MODEL_FOLD_EDIT_H
#define QUILLON_MP4_MODEL_FOLD_EDIT_H

// Moving the start of a track's edit into its samples' composition offsets,
// for outputs that carry no edit list of their own.

#include <cstdint>

namespace trov {

struct trak_t;
struct fragment_samples_t;

/// Presents every sample earlier by `shift` (media timescale): each
/// composition offset is reduced by it. Offsets that would not fit in 32
/// bits are refused (TROV_415).
void shift_composition_offsets(fragment_samples_t& samples, int64_t shift);

/// The media time where the track's remaining edit starts (its first edit
/// after a leading empty one, when not negative) folded into the samples'
/// composition offsets, and the edit list cleared: the samples are then
/// timed as a player that applies the edit would time them. Audio priming
/// that the edit skips gets presentation times before 0.
void fold_edit_into_offsets(trak_t& trak, fragment_samples_t& samples);

} // namespace trov

#endif
