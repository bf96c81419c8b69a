#ifndef QUILLON_TRANSCODE_AUDIO_SAMPLERATE_FILTER_H
#define QUILLON_TRANSCODE_AUDIO_SAMPLERATE_FILTER_H

// The sample-rate converter of the audio pull chain, over libsamplerate
// (medium-quality sinc), loaded when the converter is made.
//
// Whatever the upstream buffers hold, the converter works through fixed
// float buffers of 32768 values in steps that fit them, keeps the frames
// the library did not take for the next step, and at the end of the input
// drains what the library still holds. Every buffer it returns holds at
// least one frame, except the empty one that ends the stream.

#include "transcode/audio_buffer.h"

#include <cstdint>

namespace trov {
namespace audio {

/// A converter from `input_samplerate` to `output_samplerate` (ratio
/// output / input) of `num_channels`-channel buffers pulled from `input`.
/// Fails with TROV_500 "input != nullptr" without an input; TROV_415 for a
/// channel count outside 1 to buffer_t::max_channels; like
/// dynamic_library_t when the library or one of its functions is missing;
/// TROV_500 "libsamplerate_->src_is_valid_ratio(src_data_.src_ratio)" for a
/// ratio the library refuses (a rate of 0 among them); and
/// TROV_LIBSAMPLERATE_ERROR with the library's text when it cannot make the
/// converter. Each converter holds its own load of the library.
///
/// Its buffers fail with TROV_500 when an upstream buffer has another
/// channel count, and with TROV_LIBSAMPLERATE_ERROR with the library's text
/// when a conversion step fails.
unique_filter_ptr make_samplerate_filter(session_ptr session,
                                         unique_filter_ptr input,
                                         uint32_t num_channels,
                                         uint32_t output_samplerate,
                                         uint32_t input_samplerate);

} // namespace audio
} // namespace trov

#endif
