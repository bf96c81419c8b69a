#ifndef QUILLON_TRANSCODE_AUDIO_FACTORY_H
#define QUILLON_TRANSCODE_AUDIO_FACTORY_H

// The first and last stages of an audio transcode, chosen by the sample
// entry's own code (never the original code of a protected entry): AAC
// ('mp4a') is decoded; AAC and PCM ('lpcm') are encoded.

#include "input/mp4_sample_source.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "transcode/audio_buffer.h"

#include <cstdint>

namespace trov {
namespace audio {

/// The decoder of sample entry 1 of `sample_source`'s track (moved in),
/// handing out `channels` channels. Fails with TROV_500
/// "sample_source != nullptr" without a source, and with
/// TROV_NOT_IMPLEMENTED "input_codec=\"<code>\" not implemented" for a code
/// other than mp4a.
unique_filter_ptr create_decoder(session_ptr session,
                                 unique_sample_source_ptr sample_source,
                                 uint32_t channels);

/// The encoder at the end of `input` (moved in) for `target_entry`. Fails
/// with TROV_NOT_IMPLEMENTED "output_codec=\"<code>\" not implemented" for a
/// code other than lpcm and mp4a, and as the chosen encoder does.
unique_sample_source_ptr create_encoder(session_ptr session,
                                        unique_filter_ptr input,
                                        audio_sample_entry_t const& target_entry);

} // namespace audio
} // namespace trov

#endif
