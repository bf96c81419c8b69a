/*
 * Turns decoded 16-bit audio into a track of raw PCM samples. Each call for a sample pulls buffers
 * from the input filter and gathers values until a full sample's worth is there, then writes them
 * out as bytes and hands them over with their duration. Input buffers and output samples need not
 * line up: what is left of a buffer waits for the next call. When the input ends, the remainder
 * goes out as one shorter sample, and later calls return nothing.
 */
#include "transcode/pcm_encoder.h"

#include "core/mp4_exception.h"
#include "io/bucket_writer.h"
#include "mp4/mp4_records.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "transcode/checked_input.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace trov {
namespace audio {

namespace {

// Flags of every PCM sample: depends on no other, none depends on it, a
// sync sample.
constexpr uint32_t pcm_sample_flags = 0x02800040;
// Smallest heap block of the staging chain.
constexpr uint64_t pcm_min_block_size = 65536;

// The output track: a new entry of the target's code at the factory's
// defaults (not a copy of the target), in a self-contained track whose
// timescale counts sample frames.
trak_t create_pcm_trak(audio_sample_entry_t const& target_entry)
{
  uint32_t const samplerate = target_entry.get_samplerate();
  // The rate becomes the timescale by which durations are divided, so zero is refused.
  TROV_ASSERT_CODE(TROV_415, samplerate != 0);
  trak_t trak(0, fourcc::soun);
  trak.tkhd_.track_id_ = 1;
  trak.mdia_.mdhd_.timescale_ = samplerate;

  std::shared_ptr<sample_entry_t> entry =
    create_sample_entry(fourcc::soun, target_entry.fourcc_);
  entry->data_reference_index_ =
    trak.mdia_.minf_.dref_.insert(dref_entry_t::dref_entry_t_self());
  trak.mdia_.minf_.stbl_.stsd_.insert(fourcc::soun, std::move(entry));
  return trak;
}

// Members are initialised in the order they are declared, and several rely on it: chunk_values_
// uses num_channels_, current_frame_ pulls from input_, and writer_ takes the chain that buckets_
// owns.
class pcm_encoder_t : public sample_source_t
{
public:
  pcm_encoder_t(session_ptr session, unique_filter_ptr input,
                audio_sample_entry_t const& target_entry);

  trak_t const& trak() const override { return trak_; }
  uint64_t base_media_decode_time() const override { return 0; }
  optional_full_sample_t next_sample() override;

private:
  // Hands the gathered frames out as one sample and empties pending_.
  full_sample_t make_sample();

  session_ptr session_;
  unique_filter_ptr input_;
  trak_t trak_;
  uint32_t num_channels_;
  std::size_t chunk_values_;
  std::vector<int16_t> pending_;
  // The unread part of the latest input buffer; when it holds no samples after a pull, the input
  // has ended.
  buffer_t current_frame_;
  unique_buckets_ptr buckets_;
  bucket_writer writer_;
};

pcm_encoder_t::pcm_encoder_t(session_ptr session, unique_filter_ptr input,
                             audio_sample_entry_t const& target_entry)
  : session_(std::move(session)),
    input_(checked_input(std::move(input))),
    trak_(create_pcm_trak(target_entry)),
    num_channels_(buffer_t::checked_channel_count(target_entry.get_channel_count())),
    chunk_values_(std::size_t{num_channels_} * pcm_frames_per_sample),
    current_frame_(input_->next()),
    buckets_(buckets_create()),
    writer_(buckets_.get(), pcm_min_block_size)
{
  pending_.reserve(chunk_values_);
}

optional_full_sample_t pcm_encoder_t::next_sample()
{
  while(current_frame_.num_samples_ != 0)
  {
    TROV_ASSERT(current_frame_.num_channels_ == num_channels_);
    // Takes what the buffer has or what the sample still lacks, whichever is less. With 600 stereo
    // values at hand and room for 200, n is 200, 100 frames are consumed and 400 values stay for
    // the next call.
    std::size_t const n = std::min(current_frame_.size(),
                                   chunk_values_ - pending_.size());
    pending_.insert(pending_.end(), current_frame_.data(),
                    current_frame_.data() + n);
    current_frame_.consume_samples(static_cast<uint32_t>(n / num_channels_));
    if(current_frame_.num_samples_ == 0)
      current_frame_ = input_->next();
    if(pending_.size() == chunk_values_)
      return make_sample();
  }
  if(pending_.empty())
    return {};
  return make_sample();
}

full_sample_t pcm_encoder_t::make_sample()
{
  writer_.reset();
  uint64_t const size = uint64_t{pending_.size()} * 2;
  uint8_t* bytes = writer_.allocate(size);
  for(int16_t value : pending_)
  {
    // The unsigned copy keeps the bit pattern, and the low byte goes first whatever the host's
    // byte order: -2 is 0xfffe and is written as fe ff.
    auto const bits = static_cast<uint16_t>(value);
    *bytes++ = static_cast<uint8_t>(bits & 0xff);
    *bytes++ = static_cast<uint8_t>(bits >> 8);
  }
  unique_buckets_ptr data = buckets_split(buckets_.get(), size);
  // Durations count frames, not values: 2048 stereo values last 1024 ticks.
  auto const duration = static_cast<uint32_t>(pending_.size() / num_channels_);
  // Clearing keeps the capacity reserved in the constructor, so gathering the next sample does not
  // reallocate.
  pending_.clear();
  return full_sample_t(duration, 0, 1, pcm_sample_flags, {}, std::move(data),
                       buckets_create());
}

} // namespace

unique_sample_source_ptr create_pcm_encoder(session_ptr session,
                                            unique_filter_ptr input,
                                            audio_sample_entry_t const& target_entry)
{
  // The session and the input move into the encoder; the target entry is only read during
  // construction and need not outlive this call.
  return std::make_unique<pcm_encoder_t>(std::move(session), std::move(input),
                                         target_entry);
}

} // namespace audio
} // namespace trov
