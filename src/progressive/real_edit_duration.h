#ifndef QUILLON_PROGRESSIVE_REAL_EDIT_DURATION_H
#define QUILLON_PROGRESSIVE_REAL_EDIT_DURATION_H

// How long the real edit of a track written as a file presents its samples.

#include <cstdint>

namespace trov {

struct fragment_samples_t;

/// The media time, in the samples' timescale, from `media_time` (the edit's
/// start, counted from the first sample's decode time) to the end of the
/// last sample presented; 0 when the edit starts at or after it. Audio
/// priming that the edit skips is not presented, so it does not count.
uint64_t real_edit_duration(fragment_samples_t const& samples, uint64_t media_time);

} // namespace trov

#endif
