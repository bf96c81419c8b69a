/*
 * Chooses the codec stages at both ends of an audio chain by fourcc: decoding tests for one
 * accepted code, while encoding searches a constant table, so another output codec needs only a
 * row and a function of the same signature.
 */
#include "transcode/audio_factory.h"

#include "core/mp4_exception.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "transcode/audio_decoder_aac.h"
#include "transcode/audio_encoder_aac.h"
#include "transcode/codec_not_implemented.h"
#include "transcode/pcm_encoder.h"

#include <utility>

namespace trov {
namespace audio {

namespace {

using audio_encoder_factory_t = unique_sample_source_ptr (*)(
  session_ptr, unique_filter_ptr, audio_sample_entry_t const&);

struct audio_encoder_row_t
{
  uint32_t fourcc;
  audio_encoder_factory_t create;
};

// The first matching row wins, so a code repeated further down would never be reached.
constexpr audio_encoder_row_t audio_encoder_rows[] = {
  { make_fourcc("lpcm"), &create_pcm_encoder },
  { fourcc::mp4a, &create_aac_encoder },
};

} // namespace

unique_filter_ptr create_decoder(session_ptr session,
                                 unique_sample_source_ptr sample_source,
                                 uint32_t channels)
{
  TROV_ASSERT(sample_source != nullptr);
  // Read before the source is moved away below; only entry 1 decides, whatever later entries hold.
  uint32_t const code = sample_source->trak().get_sample_entry(1).fourcc_;
  if(code != fourcc::mp4a)
    throw_codec_not_implemented("input_codec", code);
  return create_aac_decoder(std::move(session), std::move(sample_source),
                            channels);
}

unique_sample_source_ptr create_encoder(session_ptr session,
                                        unique_filter_ptr input,
                                        audio_sample_entry_t const& target_entry)
{
  // The moves happen only in the matching row, which returns at once, so neither pointer is moved
  // twice.
  for(audio_encoder_row_t const& row : audio_encoder_rows)
    if(row.fourcc == target_entry.fourcc_)
      return row.create(std::move(session), std::move(input), target_entry);
  // Must not return: no value follows it.
  throw_codec_not_implemented("output_codec", target_entry.fourcc_);
}

} // namespace audio
} // namespace trov
