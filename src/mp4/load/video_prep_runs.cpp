/*
 * Rebuilds a video track by passing its samples through a codec object, and supplies helpers for
 * choosing the output code, hashing units and writing unit lengths. The walk cuts the input into
 * runs that share a description, announces each run to the codec, then lets it move or drop the
 * bytes of one sample at a time. Positions, sizes and description indexes are taken afresh from
 * what the codec wrote.
 */
#include "mp4/load/video_prep_runs.h"

#include "core/mp4_exception.h"
#include "core/mp4_hash.h"
#include "core/mp4_process_context.h"
#include "core/mp4_progress.h"
#include "io/output_buckets.h"

#include <utility>

namespace trov {

uint32_t get_prep_target_fourcc(uint32_t wanted, uint32_t out_of_band,
                                uint32_t in_band, uint32_t input)
{
  return wanted == out_of_band || wanted == in_band ? wanted : input;
}

uint32_t hash_nal_unit(uint8_t const* first, uint8_t const* last)
{
  fnv1a_hash_t hash;
  hash.update(first, last);
  return hash.value();
}

void write_nal_unit_length(bucket_writer& output, uint32_t size,
                           uint64_t value)
{
  // A length that does not fit its field would silently corrupt the
  // sample: every later unit would be read from the wrong place.
  TROV_ASSERT_CODE(TROV_415, size >= 1 && size <= 4 &&
                               (size == 4 ? value <= UINT32_MAX
                                          : value < (uint64_t(1) << (8 * size))));
  uint8_t* out = output.allocate(size);
  for(uint32_t i = size; i != 0; --i)
  {
    // Filled from the last byte back, lowest bits first: 0x1234 in 4 bytes becomes 00 00 12 34.
    out[i - 1] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

sample_table_t prep_video_runs(mp4_process_context_t& context,
                               sample_table_t input,
                               video_prep_codec_i& codec)
{
  fragment_samples_t& samples_in = input.fragment_samples_;
  uint64_t const base_media_decode_time = samples_in.base_media_decode_time_;
  // Read before the loop, which empties the input.
  uint64_t const total = samples_in.size();
  progress_meter_t meter(context, total);

  trak_t trak = input.trak_;
  stsd_t& stsd = trak.mdia_.minf_.stbl_.stsd_;
  // The output list starts empty, while input.trak_ keeps the old entries that the samples' old
  // indexes still refer to.
  stsd = stsd_t();
  uint32_t const handler_type = trak.mdia_.hdlr_.handler_type_;

  unique_buckets_ptr data = buckets_create();
  fragment_samples_t::samples_t samples;
  samples.reserve(total);
  {
    bucket_writer writer(data.get(), 16384);
    while(!samples_in.empty())
    {
      // A run holds at least one sample, so the loop ends.
      fragment_samples_t run =
        samples_in.extract(samples_in.end_of_description_run());
      // Parsing reads a shared copy; the run's own chain is what moves.
      unique_buckets_ptr sample_buckets = buckets_copy(run.data_.get());

      sample_entry_t const& entry =
        input.trak_.mdia_.minf_.stbl_.stsd_[run.begin()->sample_description_index_];
      auto const* video = dynamic_cast<video_sample_entry_t const*>(&entry);
      // The pointer form of dynamic_cast gives null for another entry type, which this check turns
      // into an error.
      TROV_ASSERT_CODE(TROV_415, video != nullptr && "Not a video sample entry");
      codec.begin_run(*video);

      for(sample_t const& sample_in : run)
      {
        sample_t sample = sample_in;
        sample.pos_ = writer.written();

        TROV_ASSERT(!buckets_empty(sample_buckets.get()));
        unique_buckets_ptr bytes = buckets_split(sample_buckets.get(), sample.size_);
        uint8_t const* first = buckets_flatten(bytes.get());
        // sample.size_ must still be the input size here; it is replaced after the call.
        codec.prep_sample(sample, first, first + sample.size_, run.data_.get(),
                          writer);
        // The new size is what the codec wrote: 1000 bytes before the sample and 1400 after give
        // position 1000 and size 400.
        sample.size_ = static_cast<uint32_t>(writer.written() - sample.pos_);

        // Asked for after the walk over the sample, since its units may have changed the codec's
        // entry. end_sample follows, when the entry may already be shared with the list.
        sample.sample_description_index_ =
          stsd.insert(handler_type, codec.sample_entry());
        codec.end_sample(sample);

        samples.push_back(std::move(sample));
        meter.set_bytes(writer.written());
        meter.update(samples.size(), false);
      }
    }
  }
  meter.update(total, true);

  codec.log_summary(context);

  if(codec.layout_changed())
  {
    for(sample_t& sample : samples)
      sample.subsamples_.reset();
  }

  return sample_table_t(
    std::move(trak),
    fragment_samples_t::fragment_samples_t_from_samples(
      base_media_decode_time, std::move(samples), std::move(data),
      buckets_create()));
}

} // namespace trov
