/*
 * Keeps a track's samples next to two byte chains and lets them be consumed from the front.
 * Consuming advances first_ and leaves the sample vector as it is, while the bytes do leave the
 * chains. The chains therefore hold the bytes of the samples from first_ on, in sample order.
 * extract cuts a stretch off the front, append joins another list at the back, and keep_range is
 * built from extract.
 */
#include "mp4/model/mp4_fragment_samples.h"

#include "core/mp4_exception.h"
#include "io/bucket_writer.h"

#include <algorithm>
#include <tuple>

namespace trov {

fragment_samples_t::fragment_samples_t(uint64_t base_media_decode_time)
: base_media_decode_time_(base_media_decode_time),
  data_(buckets_create()),
  aux_data_(buckets_create())
{
}

fragment_samples_t::fragment_samples_t(uint64_t base_media_decode_time,
                                       samples_t samples,
                                       unique_buckets_ptr data,
                                       unique_buckets_ptr aux_data)
: base_media_decode_time_(base_media_decode_time),
  samples_(std::move(samples)),
  data_(std::move(data)),
  aux_data_(std::move(aux_data))
{
}

fragment_samples_t fragment_samples_t::fragment_samples_t_from_samples(
  uint64_t base_media_decode_time, samples_t samples, unique_buckets_ptr data,
  unique_buckets_ptr aux_data)
{
  return fragment_samples_t(base_media_decode_time, std::move(samples),
                            std::move(data), std::move(aux_data));
}

fragment_samples_t::fragment_samples_t(fragment_samples_t&& other) noexcept
: base_media_decode_time_(other.base_media_decode_time_),
  styp_(std::move(other.styp_)),
  prfts_(std::move(other.prfts_)),
  emsgs_(std::move(other.emsgs_)),
  first_(other.first_),
  samples_(std::move(other.samples_)),
  data_(std::move(other.data_)),
  aux_data_(std::move(other.aux_data_))
{
}

fragment_samples_t& fragment_samples_t::operator=(fragment_samples_t&& other) noexcept
{
  // tmp takes the new contents and, after the swap, carries the old ones away when it is
  // destroyed.
  fragment_samples_t tmp(std::move(other));
  swap(tmp);
  return *this;
}

void fragment_samples_t::swap(fragment_samples_t& other) noexcept
{
  using std::swap;
  swap(base_media_decode_time_, other.base_media_decode_time_);
  swap(styp_, other.styp_);
  swap(prfts_, other.prfts_);
  swap(emsgs_, other.emsgs_);
  swap(first_, other.first_);
  swap(samples_, other.samples_);
  swap(data_, other.data_);
  swap(aux_data_, other.aux_data_);
}

// Adds up durations, so gaps between decode times are not counted.
uint64_t fragment_samples_t::get_duration() const
{
  uint64_t sum = 0;
  for(sample_t const& sample : *this)
    sum += sample.duration_;
  return sum;
}

uint64_t fragment_samples_t::get_start_pts() const
{
  if(empty())
    return base_media_decode_time_;
  // Taken from the first sample in decode order, which need not be the earliest one presented. A
  // negative offset works through unsigned wraparound: base 9000 with offset -1024 gives 7976.
  return base_media_decode_time_ + begin()->cto_;
}

uint64_t fragment_samples_t::get_end_pts() const
{
  if(empty())
    return base_media_decode_time_;
  return base_media_decode_time_ + begin()->cto_ + get_duration();
}

bool fragment_samples_t::has_subsamples() const
{
  // An absent list and an empty one both count as no sub-samples.
  return std::any_of(begin(), end(), [](sample_t const& sample) {
    return sample.subsamples_.has_value() && !sample.subsamples_->empty();
  });
}

fragment_samples_t::iterator fragment_samples_t::lower_bound(uint64_t t)
{
  uint64_t time = base_media_decode_time_;
  iterator it = begin();
  // The running time is built from durations, not from dts_. With base 100 and durations of 50, t
  // = 120 steps past the first sample and stops at the second, which starts at 150.
  for(; it != end() && time < t; ++it)
    time += it->duration_;
  return it;
}

fragment_samples_t::iterator fragment_samples_t::next_sync_sample()
{
  if(empty())
    return end();
  // The search starts at the second sample, so a sync sample at the front is not returned; end()
  // means there is no later one.
  return std::find_if(begin() + 1, end(), is_sync_sample);
}

fragment_samples_t::iterator fragment_samples_t::end_of_description_run()
{
  if(empty())
    return end();
  uint32_t const index = begin()->sample_description_index_;
  // Stops at the first change: for indexes 1, 1, 2, 1 the result is the third sample, and the last
  // one belongs to a later run.
  return std::find_if(begin() + 1, end(), [index](sample_t const& sample) {
    return sample.sample_description_index_ != index;
  });
}

void fragment_samples_t::set_base_media_decode_time(uint64_t t)
{
  if(!empty())
  {
    // Unsigned wraparound lets the delta go backwards: from 1000 to 400 it stands for -600, and
    // adding it still gives 400. Shifting by one delta preserves gaps between samples.
    uint64_t const delta = t - begin()->dts_;
    for(sample_t& sample : *this)
      sample.dts_ += delta;
  }
  base_media_decode_time_ = t;
}

void fragment_samples_t::rebase(uint64_t t)
{
  // Must be computed before the next call overwrites the base.
  uint64_t const delta = t - base_media_decode_time_;
  set_base_media_decode_time(t);
  for(emsg_t& emsg : emsgs_)
    emsg.presentation_time_ += delta;
}

void fragment_samples_t::update_base_media_decode_time()
{
  if(!empty())
    base_media_decode_time_ = begin()->dts_;
}

fragment_samples_t fragment_samples_t::extract(iterator last)
{
  // An empty stretch takes nothing and leaves this list unchanged; the rest of the function may
  // rely on a first and a last sample.
  if(last == begin())
    return fragment_samples_t(base_media_decode_time_);

  uint64_t size = 0;
  uint64_t aux_size = 0;
  for(iterator it = begin(); it != last; ++it)
  {
    size += it->size_;
    aux_size += it->aux_size_;
  }
  uint64_t const t0 = begin()->dts_;
  // The stretch is half-open, [t0, t1): two samples of 1024 starting at 0 give 0 to 2048, and a
  // message at 2048 is not part of it.
  uint64_t const t1 = (last - 1)->dts_ + (last - 1)->duration_;

  fragment_samples_t result(t0);

  // Both lists are kept in time order; the messages and reference times of
  // the stretch are shared with what remains.
  auto emsg_time = [](emsg_t const& e, uint64_t t) { return e.presentation_time_ < t; };
  auto emsg_first = std::lower_bound(emsgs_.begin(), emsgs_.end(), t0, emsg_time);
  auto emsg_last = std::lower_bound(emsg_first, emsgs_.end(), t1, emsg_time);
  result.emsgs_.assign(emsg_first, emsg_last);

  auto prft_time = [](prft_t const& p, uint64_t t) { return p.media_time_ < t; };
  auto prft_first = std::lower_bound(prfts_.begin(), prfts_.end(), t0, prft_time);
  auto prft_last = std::lower_bound(prft_first, prfts_.end(), t1, prft_time);
  result.prfts_.assign(prft_first, prft_last);

  // The samples are copied and stay in the vector, so iterators into it remain valid; moving
  // first_ is what consumes them.
  result.samples_.assign(begin(), last);
  // What remains starts at its own first sample, which lies later than the
  // extracted stretch's end when the samples have a gap between them; an
  // empty rest starts where the stretch ends.
  base_media_decode_time_ = last == end() ? t1 : last->dts_;
  // Counted from the start of the vector, not from begin(): with 2 samples consumed before,
  // extracting 3 more gives 5.
  first_ = static_cast<uint32_t>(last - samples_.begin());

  {
    bucket_writer writer(result.data_.get(), 0);
    // The chain starts with the bytes of the first unconsumed sample, so the summed sizes say how
    // much to take; pos_ plays no part.
    writer.write_buckets_prefix(data_.get(), size);
  }
  bucket_writer writer(result.aux_data_.get(), 0);
  writer.write_buckets_prefix(aux_data_.get(), aux_size);
  return result;
}

void fragment_samples_t::keep_range(iterator first, iterator last)
{
  // Kept as a distance because the assignment below replaces the vector that first points into.
  // For [3, 7) of 10 samples, the first 7 are extracted and become this list, then 3 are extracted
  // and dropped, leaving 4.
  auto const head = first - begin();
  if(last != end())
  {
    // The tail goes first: what extract hands over is what stays.
    fragment_samples_t kept = extract(last);
    // extract does not hand over the segment type, so it is carried across before this list is
    // overwritten.
    kept.styp_ = std::move(styp_);
    *this = std::move(kept);
  }
  if(head != 0)
    extract(begin() + head);
}

void fragment_samples_t::append(fragment_samples_t src)
{
  TROV_ASSERT(src.has_base_media_decode_time());
  TROV_ASSERT(has_base_media_decode_time());

  prfts_.insert(prfts_.end(), src.prfts_.begin(), src.prfts_.end());
  auto key = [](prft_t const& p) {
    return std::make_tuple(p.flags_, p.reference_track_id_, p.ntp_timestamp_,
                           p.media_time_);
  };
  std::sort(prfts_.begin(), prfts_.end(),
            [&](prft_t const& a, prft_t const& b) { return key(a) < key(b); });
  // std::unique removes neighbours only, so it needs the sort by the same key just before it.
  prfts_.erase(std::unique(prfts_.begin(), prfts_.end(),
                           [&](prft_t const& a, prft_t const& b) {
                             return key(a) == key(b);
                           }),
               prfts_.end());

  emsgs_.insert(emsgs_.end(), src.emsgs_.begin(), src.emsgs_.end());
  // Starts at src.begin(), leaving out samples src has already consumed; their bytes have left its
  // chains too, so samples and bytes stay matched. Decode times are taken over as they are.
  samples_.insert(samples_.end(), src.begin(), src.end());

  {
    bucket_writer writer(data_.get(), 0);
    writer.write_all_buckets(src.data_.get());
  }
  bucket_writer writer(aux_data_.get(), 0);
  writer.write_all_buckets(src.aux_data_.get());
}

} // namespace trov
