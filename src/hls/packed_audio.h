#ifndef QUILLON_HLS_PACKED_AUDIO_H
#define QUILLON_HLS_PACKED_AUDIO_H

// HLS packed audio: a segment is the bare audio frames (AAC with ADTS
// headers, AC-3 or E-AC-3 sync frames as stored) after an ID3 tag whose
// PRIV frame places the segment on the transport-stream timeline of the
// other renditions; a second tag carries the presentation's picture.

#include "core/mp4_aes.h"
#include "core/mp4_uri.h"
#include "io/bucket_writer.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstdint>

struct mp4_process_context_t;

namespace trov {

struct sample_t;

/// `time` of `timescale` as 90 kHz ticks (one tick more of the source
/// first when its timescale is finer, so that rounding down does not land
/// a tick early), cut to 33 bits.
uint64_t to_mpegts_timestamp(uint64_t time, uint32_t timescale);

/// Writes the ID3 tags and the frames of `samples` (of `table`'s track)
/// into `buckets` and sets their content type to the audio MIME type. With
/// an encoder each frame is encrypted under the audio SAMPLE-AES rule and
/// the first tag carries the audio setup information. A codec other than
/// AAC, AC-3 or E-AC-3 fails with TROV_UNSUPPORTED_REQUEST_FOR_FILE.
void write_packed_audio_segment(mp4_process_context_t& context,
                                buckets_t* buckets, sample_table_t const& table,
                                url_t const& image_url,
                                fragment_samples_t samples,
                                trov_aes_encoder* encoder);

/// One frame of `size` bytes split off the front of `data`: the first 16
/// bytes clear, the whole 16-byte blocks after them encrypted (CBC chained
/// within the frame), the rest clear; the encoder's IV is the same
/// afterwards, so every frame starts from the segment's IV.
void write_sample_aes_audio_frame(bucket_writer& writer, buckets_t* data,
                                  uint32_t size, trov_aes_encoder& encoder);

} // namespace trov

#endif
