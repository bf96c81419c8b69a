/*
 * Works out how long one audio frame of a track lasts in ticks: the track overload picks the first
 * sample entry and narrows the result that the entry overload computes.
 */
#include "mp4/model/mp4_track_span.h"

#include "mp4/entry/mp4_sample_entry.h"


namespace trov {

uint64_t get_audio_frame_ticks(audio_sample_entry_t const& entry, uint32_t timescale)
{
  uint64_t const rate = entry.get_samplerate();
  if(rate == 0)
    return 0;
  // Multiplied in 64 bits before the truncating division: 1024 samples at 44100 Hz in timescale
  // 90000 give 2089.
  return uint64_t(entry.get_samples_per_frame()) * timescale / rate;
}

uint32_t get_audio_frame_ticks(trak_t const& trak)
{
  if(!is_audio(trak) || trak.mdia_.minf_.stbl_.stsd_.sample_entries_.empty())
    return 0;
  auto const* audio = dynamic_cast<audio_sample_entry_t const*>(
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.front().get());
  if(audio == nullptr)
    return 0;
  uint64_t const r = get_audio_frame_ticks(*audio, trak.mdia_.mdhd_.timescale_);
  return r > UINT32_MAX ? 0 : static_cast<uint32_t>(r);
}

} // namespace trov
