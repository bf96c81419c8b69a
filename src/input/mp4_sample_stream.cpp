/*
 * Walks a sample source one sample ahead and rebuilds what the samples lack: their decode times
 * and their places in a byte chain. The constructor pulls the first sample; bump_sample hands one
 * out, adds its duration to the running time and pulls the next. move_sample wraps that step to
 * append a record and its bytes, and move_all_samples repeats it until the source is drained.
 */
#include "input/mp4_sample_stream.h"

#include "core/mp4_exception.h"

#include <limits>
#include <utility>

namespace trov {

// A null input gets a placeholder track model here, so that the initializer list does not
// dereference it and the assertion in the body can report it.
sample_stream_t::sample_stream_t(unique_sample_source_ptr input)
  : source_(std::move(input)),
    trak_(source_ ? source_->trak() : trak_t(0, 0)),
    start_decode_time_(0),
    decode_time_(0),
    first_cto_(0),
    count_(0)
{
  sample_source_t const* const source = source_.get();
  TROV_ASSERT(source != nullptr);
  current_ = source_->next_sample();
  // Asked after the first sample: a streaming source knows it only then.
  start_decode_time_ = source_->base_media_decode_time();
  decode_time_ = start_decode_time_;
  if(current_)
    first_cto_ = current_->cto_;
}

full_sample_t const& sample_stream_t::current_sample() const
{
  TROV_ASSERT(!this->at_end());
  return *current_;
}

full_sample_t sample_stream_t::bump_sample()
{
  TROV_ASSERT(!this->at_end());
  full_sample_t sample = std::move(*current_);
  // A moved-from optional still holds a value. Emptied first, the stream reads as at its end if
  // the pull below throws.
  current_.reset();
  decode_time_ += sample.duration_;
  ++count_;
  current_ = source_->next_sample();
  return sample;
}

void sample_stream_t::move_sample(fragment_samples_t::samples_t& samples,
                                  bucket_writer& data_writer, bucket_writer& aux_writer)
{
  TROV_ASSERT(!this->at_end());
  // Time and offsets are taken before bump_sample, which adds the duration to decode_time_: from
  // 5000 with durations of 1024 the records get 5000, then 6024.
  uint64_t const dts = decode_time_;
  uint64_t const data_offset = data_writer.written();
  uint64_t const aux_offset = aux_writer.written();
  full_sample_t sample = bump_sample();

  data_writer.write_owned_buckets(sample.take_data());
  uint64_t const data_size = data_writer.written() - data_offset;
  TROV_ASSERT(data_size <= std::numeric_limits<uint32_t>::max());
  aux_writer.write_owned_buckets(sample.take_aux_data());
  uint64_t const aux_data_size = aux_writer.written() - aux_offset;
  TROV_ASSERT(aux_data_size <= std::numeric_limits<uint32_t>::max());

  sample_t record;
  record.dts_ = dts;
  record.duration_ = sample.duration_;
  record.cto_ = sample.cto_;
  record.sample_description_index_ = sample.sample_description_index_;
  record.pos_ = data_offset;
  record.size_ = static_cast<uint32_t>(data_size);
  record.flags_ = sample.flags_;
  record.aux_pos_ = aux_offset;
  record.aux_size_ = static_cast<uint32_t>(aux_data_size);
  record.subsamples_ = sample.take_subsamples();
  samples.push_back(std::move(record));
}

sample_table_t sample_stream_t::move_all_samples()
{
  // The base is the first drained sample's decode time: samples taken
  // before the call are not in the table.
  uint64_t const base_media_decode_time = decode_time_;
  unique_buckets_ptr data = buckets_create();
  unique_buckets_ptr aux_data = buckets_create();
  fragment_samples_t::samples_t samples;
  {
    // The block ends both writers before the chains they write to are moved into the table.
    bucket_writer data_writer(data.get(), 0);
    bucket_writer aux_writer(aux_data.get(), 0);
    while(!at_end())
      move_sample(samples, data_writer, aux_writer);
  }
  return sample_table_t(trak_, fragment_samples_t(base_media_decode_time, std::move(samples),
                                                  std::move(data), std::move(aux_data)));
}

} // namespace trov
