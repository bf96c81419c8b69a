/*
 * Converts one audio frame to timescale ticks and cuts decode-ordered samples to a time span. The
 * cut first computes an index range without changing the samples, then removes what lies before
 * and after it. Widening back to a sync sample can make the range begin earlier than the requested
 * time.
 */
#include "mp4/mp4_track_span.h"

#include "mp4/mp4_sample_entry.h"

#include <algorithm>
#include <cstddef>

namespace trov {

uint64_t get_audio_frame_ticks(audio_sample_entry_t const& entry, uint32_t timescale)
{
  uint64_t const rate = entry.get_samplerate();
  if(rate == 0)
    return 0;
  // Multiplies in 64 bits before dividing and rounds down: 1024 samples at 44100 Hz in timescale
  // 90000 give 2089 ticks.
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

std::pair<std::size_t, std::size_t> find_samples_in_span(
  std::vector<sample_t> const& samples, std::size_t from,
  std::pair<uint64_t, uint64_t> const& timespan)
{
  // Decode times rise, and so do the ends of the samples: both searches
  // are binary.
  auto const begin = samples.begin() + static_cast<std::ptrdiff_t>(from);
  auto first = std::partition_point(begin, samples.end(), [&](sample_t const& s) {
    return s.dts_ + s.duration_ <= timespan.first;
  });
  // A span past the last sample falls back to that sample, so the result is empty only when there
  // are no samples at or after from.
  if(first == samples.end() && first != begin)
    --first;
  while(first != begin && !is_sync_sample(*first))
    --first;
  auto last = std::partition_point(first, samples.end(), [&](sample_t const& s) {
    return s.dts_ < timespan.second;
  });
  // A span end at or before the start sample's decode time still keeps that one sample.
  if(last == first && last != samples.end())
    ++last;
  return {static_cast<std::size_t>(first - samples.begin()),
          static_cast<std::size_t>(last - samples.begin())};
}

void keep_samples_in_span(fragment_samples_t& samples,
                          std::pair<uint64_t, uint64_t> const& timespan)
{
  std::pair<std::size_t, std::size_t> const kept =
    find_samples_in_span(samples.samples_, samples.first_, timespan);
  // Counted up front, because the first extract shifts the positions that kept refers to.
  auto const keep = kept.second - kept.first;
  fragment_samples_t dropped =
    samples.extract(samples.samples_.begin() + static_cast<std::ptrdiff_t>(kept.first));
  (void)dropped;
  if(samples.begin() + static_cast<std::ptrdiff_t>(keep) != samples.end())
  {
    fragment_samples_t kept_samples =
      samples.extract(samples.begin() + static_cast<std::ptrdiff_t>(keep));
    // The assignment below replaces the whole object, so styp_ has to be carried over first.
    kept_samples.styp_ = samples.styp_;
    samples = std::move(kept_samples);
  }
}

} // namespace trov
