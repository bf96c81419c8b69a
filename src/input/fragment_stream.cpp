#include "input/fragment_stream.h"

#include "core/mp4_exception.h"
#include "core/mp4_types.h"
#include "mp4/load/mp4_fragment_builder.h"
#include "mp4/model/merge_sample_entries.h"

#include <utility>

namespace trov {

namespace {

using wide_t = unsigned __int128;

// The written bytes of `writer`'s chain as a chain of their own.
unique_buckets_ptr split_written(buckets_t* buckets, bucket_writer const& writer)
{
  return writer.written() == 0 ? buckets_create() : buckets_split(buckets, writer.written());
}

trak_t self_contained(trak_t trak)
{
  set_self_contained_data_reference(trak);
  return trak;
}

ftyp_t serializer_brands()
{
  ftyp_t ftyp;
  ftyp.set_major_brand(make_fourcc("iso6"), 0);
  return ftyp;
}

} // namespace

// ---------------------------------------------------------------------------
// Fragment stream
//
// The boundary is first / timescale + k * target seconds. Multiplied by
// timescale * target denominator, with t = target numerator and d = target
// denominator, a grid point is first * d + k * t * timescale and a decode
// time is time * d. A grid point is only ever the first one after some
// decode time, so k * t * timescale stays below (time - first) * d + t *
// timescale < 2^97; every term fits 128 bits and every comparison is exact,
// whatever the timescale and target (10 000 000 and 1/1000 included, whose
// product of denominators does not fit 32 bits).

fragment_stream_t::fragment_stream_t(unique_sample_source_ptr source,
                                     frac64_t target_duration)
  : timescale_(0),
    first_decode_time_(0),
    boundary_steps_(0),
    target_duration_(target_duration),
    data_(buckets_create()),
    data_writer_(data_.get(), 0),
    aux_data_(buckets_create()),
    aux_writer_(aux_data_.get(), 0)
{
  TROV_ASSERT(source);
  TROV_ASSERT(target_duration != frac64_t(0, 1));
  stream_ = std::make_unique<sample_stream_t>(std::move(source));
  timescale_ = stream_->trak().mdia_.mdhd_.timescale_;
  TROV_ASSERT(timescale_ != 0);
  first_decode_time_ = stream_->decode_time();
}

wide_t fragment_stream_t::scaled_boundary() const
{
  return wide_t(first_decode_time_) * target_duration_.y_ +
         boundary_steps_ * target_duration_.x_ * timescale_;
}

wide_t fragment_stream_t::scaled_time(uint64_t decode_time) const
{
  return wide_t(decode_time) * target_duration_.y_;
}

void fragment_stream_t::advance_boundary(uint64_t decode_time)
{
  if(scaled_boundary() > scaled_time(decode_time))
    return;
  // The boundary lies at or before the decode time, so the decode time is
  // at or after the first one. Jump straight to the first grid point after
  // it: stepping one target at a time would loop for as long as the gap.
  wide_t const step = wide_t(target_duration_.x_) * timescale_;
  boundary_steps_ =
    wide_t(decode_time - first_decode_time_) * target_duration_.y_ / step + 1;
}

fragment_samples_t fragment_stream_t::next()
{
  uint64_t const start = stream_->decode_time();
  data_writer_.reset();
  aux_writer_.reset();
  if(stream_->at_end())
    return fragment_samples_t(start);

  advance_boundary(start);
  wide_t const boundary = scaled_boundary();
  uint32_t const description = stream_->current_sample().sample_description_index_;
  fragment_samples_t::samples_t samples;
  auto same_description = [&] {
    return !stream_->at_end() &&
           stream_->current_sample().sample_description_index_ == description;
  };
  while(same_description() && scaled_time(stream_->decode_time()) < boundary)
    stream_->move_sample(samples, data_writer_, aux_writer_);
  // A fragment ends only in front of a sync sample or a new description.
  while(same_description() && !stream_->current_sample().is_sync())
    stream_->move_sample(samples, data_writer_, aux_writer_);

  unique_buckets_ptr data = split_written(data_.get(), data_writer_);
  unique_buckets_ptr aux_data = split_written(aux_data_.get(), aux_writer_);
  return fragment_samples_t(start, std::move(samples), std::move(data), std::move(aux_data));
}

// ---------------------------------------------------------------------------
// Fragment serializer

fragment_serializer_t::fragment_serializer_t(unique_sample_source_ptr source,
                                             frac64_t target_duration)
  : stream_(std::move(source), target_duration),
    trak_(self_contained(stream_.trak())),
    output_(buckets_create()),
    writer_(output_.get(), 65536),
    ftyp_(serializer_brands())
{
}

unique_buckets_ptr fragment_serializer_t::take_output()
{
  return split_written(output_.get(), writer_);
}

unique_buckets_ptr fragment_serializer_t::get_init_segment()
{
  writer_.reset();
  write_init_segment(ftyp_, writer_, trak_, UINT64_MAX);
  return take_output();
}

unique_buckets_ptr fragment_serializer_t::next_fragment()
{
  fragment_samples_t fragment = stream_.next();
  if(fragment.empty())
    return nullptr;
  writer_.reset();
  write_chunk(create_chunk(ftyp_, trak_, std::move(fragment)), ftyp_, writer_);
  return take_output();
}

} // namespace trov
