#ifndef QUILLON_TRANSCODE_AUDIO_DECODER_AAC_H
#define QUILLON_TRANSCODE_AUDIO_DECODER_AAC_H

// The head of an audio chain whose input is AAC ('mp4a'): the track's raw
// access units, configured by the AudioSpecificConfig of its first sample
// entry, decoded by the AAC library (libquillon_aac.so, loaded from beside
// the module) into interleaved 16-bit PCM of the channel count asked for;
// the library mixes when the stream has another count.
//
// The priming the encoder put in front (the media time of the track's edit
// list) and the library's own output delay are dropped from the front of
// the output, across as many access units as that takes.

#include "input/mp4_sample_source.h"
#include "transcode/audio_buffer.h"

#include <cstdint>

namespace trov {
namespace audio {

/// Most output channels the library mixes to.
constexpr uint32_t aac_decoder_max_channels = 8;

/// The decoder over `source` (moved in) for `channels` output channels.
/// Fails with TROV_500 "channels >= 1 && channels <= aac_decoder_max_channels"
/// for another count; with TROV_415 when the first sample entry is not an
/// audio entry with a readable AudioSpecificConfig; like dynamic_library_t
/// when the library or one of its functions is missing; with
/// TROV_FDK_AAC_ERROR "aacDecoder_GetLibInfo()" when the library cannot
/// describe itself; TROV_500 "handle_" when it makes no decoder; and
/// TROV_FDK_AAC_ERROR with the library's error text when it refuses the
/// configuration or the channel count.
///
/// Its buffers fail with TROV_FDK_AAC_ERROR and the error text when the
/// library refuses an access unit, TROV_500 "len == 0" when it does not
/// take one whole, and TROV_500 naming the check when it reports more
/// sample frames than the buffer had room for.
unique_filter_ptr create_aac_decoder(session_ptr session, unique_sample_source_ptr source,
                                     uint32_t channels);

} // namespace audio
} // namespace trov

#endif
