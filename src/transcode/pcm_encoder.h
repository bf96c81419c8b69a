#ifndef QUILLON_TRANSCODE_PCM_ENCODER_H
#define QUILLON_TRANSCODE_PCM_ENCODER_H

// The last stage of an audio chain whose target is uncompressed PCM
// ('lpcm'): the interleaved 16-bit values of the input filter, packed into
// samples of 1024 sample frames, little-endian, channels interleaved in the
// input's order. Only the stream's last sample may be shorter.

#include "input/mp4_sample_source.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "transcode/audio_buffer.h"

namespace trov {
namespace audio {

/// Sample frames in each full sample.
constexpr uint32_t pcm_frames_per_sample = 1024;

/// The encoder over `input` (moved in) for `target_entry`: a one-track
/// source (track ID 1, timescale the entry's sample rate, one new entry of
/// the target's code, no edit list) whose samples are sync samples that
/// last their frame count. Fails with TROV_500 "input" without an input,
/// and with TROV_415 for a target of no channels, more than
/// buffer_t::max_channels channels or a sample rate of 0. Reading fails
/// with TROV_500 "current_frame_.num_channels_ == num_channels_" when an
/// input buffer has another channel count than the target.
unique_sample_source_ptr create_pcm_encoder(session_ptr session,
                                            unique_filter_ptr input,
                                            audio_sample_entry_t const& target_entry);

} // namespace audio
} // namespace trov

#endif
