#ifndef QUILLON_MP4_MP4_TRACK_SPAN_H
#define QUILLON_MP4_MP4_TRACK_SPAN_H

// Cutting loaded samples to a time span, and the one audio frame by which
// a span start may precede the first sample of an audio track without
// pulling in the sample before it.

#include "mp4/mp4_fragment_samples.h"
#include "mp4/mp4_track.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace trov {

/// The ticks in `timescale` of one frame of an audio entry; 0 without a
/// sample rate.
uint64_t get_audio_frame_ticks(audio_sample_entry_t const& entry, uint32_t timescale);

/// The ticks (media timescale) of one audio frame of the first sample
/// entry; 0 for other tracks, without a sample rate or beyond 32 bits.
uint32_t get_audio_frame_ticks(trak_t const& trak);

/// The samples of samples[from ...] (decode order) that cover [first,
/// second) (second UINT64_MAX: open), the start widened back to a sync
/// sample: indexes [begin, end) into `samples`. What keep_samples_in_span
/// keeps, found without touching the samples.
std::pair<std::size_t, std::size_t> find_samples_in_span(
  std::vector<sample_t> const& samples, std::size_t from,
  std::pair<uint64_t, uint64_t> const& timespan);

/// Keeps the samples that cover [first, second) (second UINT64_MAX: open),
/// widening the start back to a sync sample, and drops the others with
/// their bytes.
void keep_samples_in_span(fragment_samples_t& samples,
                          std::pair<uint64_t, uint64_t> const& timespan);

} // namespace trov

#endif
