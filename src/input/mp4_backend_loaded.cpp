#include "input/mp4_backend_loaded.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_util.h"
#include "input/vod2live_loop.h"
#include "manifest/track_description.h"
#include "mp4/load/timespan_convert.h"

#include <algorithm>
#include <utility>

namespace trov {

namespace {

class loaded_fragment_backend : public fragment_backend
{
public:
  loaded_fragment_backend(mp4_process_context_t& context, delivery_request_t delivery,
                          std::shared_ptr<sample_table_t const> table,
                          segment_times_t times, cut_span_t cut,
                          std::vector<emsg_t> emsgs, uint64_t loop, uint64_t loop_start)
    : context_(context),
      delivery_(delivery),
      table_(std::move(table)),
      times_(std::move(times)),
      cut_(std::move(cut)),
      emsgs_(std::move(emsgs)),
      loop_(times_.size() >= 2 ? loop : 0),
      loop_start_(loop_start)
  {
    TROV_ASSERT(table_ != nullptr);
    TROV_ASSERT(loop_ == 0 || (loop_start_ <= times_.front() &&
                               times_.back() - loop_start_ <= loop_));
  }

  sample_table_t fragment_by_index(output_track_t& track, uint64_t index) override
  {
    if(times_.size() < 2)
      throw_index_not_found(index);
    uint64_t const n = times_.size() - 1;
    if(loop_ == 0)
    {
      if(index >= n)
        throw_index_not_found(index);
      return load_fragment(track, static_cast<std::size_t>(index), 0);
    }
    // Fragment i of the loop is fragment i % n of pass i / n; a pass count
    // whose times do not fit 64 bits names no fragment.
    uint64_t const pass = index / n;
    if(pass > (UINT64_MAX - loop_) / loop_)
      throw_index_not_found(index);
    return load_fragment(track, static_cast<std::size_t>(index % n), pass * loop_);
  }

  // The boundaries ascend, and so do their output times: a binary search
  // finds the one fragment whose start converts to `time`.
  sample_table_t fragment_by_time(output_track_t& track, uint64_t time) override
  {
    uint32_t const timescale = table_->trak_.mdia_.mdhd_.timescale_;
    uint32_t const output_timescale = get_output_timescale(table_->trak_, delivery_.format_);
    if(loop_ != 0)
      return looped_fragment_by_time(track, time, timescale, output_timescale);
    auto const to_output = [&](uint64_t t) {
      return rescale_time(t, output_timescale, timescale);
    };
    if(times_.size() >= 2)
    {
      auto const last = times_.end() - 1;
      auto const it = std::partition_point(
        times_.begin(), last, [&](uint64_t t) { return to_output(t) < time; });
      if(it != last && to_output(*it) == time)
        return load_fragment(track, static_cast<std::size_t>(it - times_.begin()), 0);
    }
    throw_time_not_found(time);
  }

private:
  // `index` counts from 0, the client's number from 1.
  [[noreturn]] static void throw_index_not_found(uint64_t index)
  {
    throw exception(TROV_FRAGMENT_NOT_FOUND,
                    "Fragment " + to_decimal_u64(index + 1) + " not available");
  }

  [[noreturn]] static void throw_time_not_found(uint64_t time)
  {
    throw exception(TROV_FRAGMENT_NOT_FOUND,
                    "Fragment t=" + to_decimal_u64(time) + " not available");
  }

  // The loop is reduced in the track's own timescale, as a stored MP4's
  // loop is: wall-clock times in 100 ns units lie beyond 2^53, where a
  // player that keeps times as doubles rounds odd values to an even
  // neighbour, so a start a unit or two away names that fragment.
  sample_table_t looped_fragment_by_time(output_track_t& track, uint64_t time,
                                         uint32_t timescale, uint32_t output_timescale)
  {
    if(mul128(time, timescale).high_ >= output_timescale)
      throw_time_not_found(time);
    for(int64_t const slack : { 0, -1, 1, -2, 2 })
    {
      if((slack < 0 && time < uint64_t(-slack)) ||
         (slack > 0 && time > UINT64_MAX - uint64_t(slack)))
        continue;
      uint64_t const candidate = time + uint64_t(slack);
      uint64_t const track_time =
        rescale_time_biased(candidate, timescale, output_timescale, output_timescale - 1);
      if(rescale_time(track_time, output_timescale, timescale) != candidate)
        continue;
      if(track_time < loop_start_)
        continue;
      uint64_t const offset = (track_time - loop_start_) - (track_time - loop_start_) % loop_;
      uint64_t const in_pass = track_time - offset;
      auto const last = times_.end() - 1;
      auto const it = std::lower_bound(times_.begin(), last, in_pass);
      if(it != last && *it == in_pass)
        return load_fragment(track, static_cast<std::size_t>(it - times_.begin()), offset);
    }
    throw_time_not_found(time);
  }

  // Fragment k, moved by `offset` ticks (a later pass of a loop).
  sample_table_t load_fragment(output_track_t& track, std::size_t k, uint64_t offset)
  {
    bool const looped = loop_ != 0;
    track.fragment_index_ = k;
    // A loop never ends: its last fragment is followed by the first one of
    // the next pass.
    track.is_last_fragment_ = !looped && k + 2 == times_.size();
    track.is_first_fragment_ = !looped && k == 0;
    fragment_timeline_t& timeline = track.fragment_timeline_;
    timeline.timescale_ = table_->trak_.mdia_.mdhd_.timescale_;
    // In a loop the last fragment lasts up to the end of its pass.
    bool const padded = looped && k + 2 == times_.size();
    uint64_t const end = padded ? loop_start_ + loop_ : times_[k + 1];
    timeline.add(times_[k], end - times_[k]);
    if(k + 2 < times_.size())
      timeline.add(times_[k + 1], times_[k + 2] - times_[k + 1]);
    else if(looped)
      timeline.add(loop_ + times_[0], times_[1] - times_[0]);
    time_span_t const span(times_[k], times_[k + 1]);
    sample_table_t result = cut_(context_, *table_, span);
    if(padded)
      pad_vod2live_samples(result.fragment_samples_, end);
    // The messages go with the first fragment loaded; none are left after.
    std::vector<emsg_t> emsgs;
    emsgs.swap(emsgs_);
    if(!emsgs.empty())
      result.add_emsgs(std::move(emsgs), span);
    if(offset != 0)
    {
      fragment_samples_t& samples = result.fragment_samples_;
      if(samples.has_base_media_decode_time())
        samples.rebase(samples.base_media_decode_time_ + offset);
      shift_vod2live_timeline(timeline, offset);
    }
    return result;
  }

  mp4_process_context_t& context_;
  delivery_request_t delivery_;
  std::shared_ptr<sample_table_t const> table_;
  segment_times_t times_;
  cut_span_t cut_;
  std::vector<emsg_t> emsgs_;
  /// One pass of a vod2live loop in the track's timescale; 0: no loop.
  uint64_t loop_;
  /// Where the first pass starts.
  uint64_t loop_start_;
};

class loaded_timespan_backend : public timespan_backend
{
public:
  loaded_timespan_backend(mp4_process_context_t& context,
                          std::shared_ptr<sample_table_t const> table, cut_span_t cut)
    : context_(context), table_(std::move(table)), cut_(std::move(cut))
  {
    TROV_ASSERT(table_ != nullptr);
  }

  sample_table_t samples_in_timespan(time_span_t timespan, uint32_t timescale) override
  {
    timespan = convert_timescale(timespan, timescale, table_->trak_.mdia_.mdhd_.timescale_);
    return cut_(context_, *table_, timespan);
  }

private:
  mp4_process_context_t& context_;
  std::shared_ptr<sample_table_t const> table_;
  cut_span_t cut_;
};

} // namespace

sample_table_t copy_sample_table(sample_table_t const& table)
{
  fragment_samples_t const& from = table.fragment_samples_;
  sample_table_t copy(table.trak_, fragment_samples_t(from.base_media_decode_time_));
  copy.fragment_samples_.samples_ = from.samples_;
  copy.fragment_samples_.first_ = from.first_;
  copy.fragment_samples_.data_ = buckets_copy(from.data_.get());
  if(from.aux_data_ != nullptr)
    copy.fragment_samples_.aux_data_ = buckets_copy(from.aux_data_.get());
  copy.fragment_samples_.emsgs_ = from.emsgs_;
  return copy;
}

std::unique_ptr<fragment_backend> create_fragment_backend_loaded(
  mp4_process_context_t& context, delivery_request_t delivery,
  std::shared_ptr<sample_table_t const> table, segment_times_t times, cut_span_t cut,
  std::vector<emsg_t> emsgs, uint64_t loop, uint64_t loop_start)
{
  return std::make_unique<loaded_fragment_backend>(context, delivery, std::move(table),
                                                   std::move(times), std::move(cut),
                                                   std::move(emsgs), loop, loop_start);
}

std::unique_ptr<timespan_backend> create_timespan_backend_loaded(
  mp4_process_context_t& context, std::shared_ptr<sample_table_t const> table,
  cut_span_t cut)
{
  return std::make_unique<loaded_timespan_backend>(context, std::move(table), std::move(cut));
}

} // namespace trov
