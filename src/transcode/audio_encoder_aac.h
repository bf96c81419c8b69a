#ifndef QUILLON_TRANSCODE_AUDIO_ENCODER_AAC_H
#define QUILLON_TRANSCODE_AUDIO_ENCODER_AAC_H

// The last stage of an audio chain whose target is AAC ('mp4a'): the
// interleaved 16-bit values of the input filter encoded by the AAC library
// (aac_library_api.h), one sample per raw access unit. Every parameter
// comes from the target entry: its AudioSpecificConfig gives the object
// type, sample rate and channel layout, its average bit rate the rate. The
// library's own configuration must equal the target's, so the output track
// carries a copy of the target entry; the library's priming delay becomes
// the track's edit list.

#include "input/mp4_sample_source.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "transcode/audio_buffer.h"

namespace trov {
namespace audio {

/// The encoder over `input` (moved in) for `target_entry`, an mp4a entry
/// with an AudioSpecificConfig. Fails with TROV_500 "input" without an
/// input; as dynamic_library_t when the library cannot be loaded or bound;
/// with TROV_FDK_AAC_ERROR, the call's text and the library's error text
/// when the library refuses the configuration (only AAC LC is encoded: HE
/// targets, object types 5 and 29, are refused); with TROV_500 when the
/// library's configuration bytes differ from the target's. Reading fails
/// with TROV_500 "info_.inputChannels == current_frame_.num_channels_" for
/// an input of another channel count, and with TROV_FDK_AAC_ERROR when
/// encoding fails.
unique_sample_source_ptr create_aac_encoder(session_ptr session,
                                            unique_filter_ptr input,
                                            audio_sample_entry_t const& target_entry);

} // namespace audio
} // namespace trov

#endif
