#ifndef QUILLON_MP4_MODEL_MP4_TRACK_SPAN_H
#define QUILLON_MP4_MODEL_MP4_TRACK_SPAN_H

// The one audio frame by which a span start may precede the first sample
// of an audio track without pulling in the sample before it.

#include "mp4/model/mp4_track.h"

#include <cstdint>

namespace trov {

/// The ticks in `timescale` of one frame of an audio entry; 0 without a
/// sample rate.
uint64_t get_audio_frame_ticks(audio_sample_entry_t const& entry, uint32_t timescale);

/// The ticks (media timescale) of one audio frame of the first sample
/// entry; 0 for other tracks, without a sample rate or beyond 32 bits.
uint32_t get_audio_frame_ticks(trak_t const& trak);

} // namespace trov

#endif
