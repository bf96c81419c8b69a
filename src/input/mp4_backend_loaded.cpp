#include "input/mp4_backend_loaded.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_util.h"
#include "manifest/track_description.h"
#include "mp4/timespan_convert.h"

#include <algorithm>
#include <utility>

namespace trov {

namespace {

class loaded_fragment_backend : public fragment_backend
{
public:
  loaded_fragment_backend(mp4_process_context_t& context, uint32_t output_kind,
                          std::shared_ptr<sample_table_t const> table,
                          segment_times_t times, cut_span_t cut,
                          std::vector<emsg_t> emsgs)
    : context_(context),
      output_kind_(output_kind),
      table_(std::move(table)),
      times_(std::move(times)),
      cut_(std::move(cut)),
      emsgs_(std::move(emsgs))
  {
    TROV_ASSERT(table_ != nullptr);
  }

  sample_table_t fragment_by_index(output_track_t& track, uint64_t index) override
  {
    if(times_.size() < 2 || index >= times_.size() - 1)
      throw exception(TROV_FRAGMENT_NOT_FOUND,
                      "Fragment " + to_decimal_u64(index) + " not available");
    return load_fragment(track, static_cast<std::size_t>(index));
  }

  // The boundaries ascend, and so do their output times: a binary search
  // finds the one fragment whose start converts to `time`.
  sample_table_t fragment_by_time(output_track_t& track, uint64_t time) override
  {
    uint32_t const timescale = table_->trak_.mdia_.mdhd_.timescale_;
    uint32_t const output_timescale = get_output_timescale(table_->trak_, output_kind_);
    auto const to_output = [&](uint64_t t) {
      return rescale_time(t, output_timescale, timescale);
    };
    if(times_.size() >= 2)
    {
      auto const last = times_.end() - 1;
      auto const it = std::partition_point(
        times_.begin(), last, [&](uint64_t t) { return to_output(t) < time; });
      if(it != last && to_output(*it) == time)
        return load_fragment(track, static_cast<std::size_t>(it - times_.begin()));
    }
    throw exception(TROV_FRAGMENT_NOT_FOUND,
                    "Fragment t=" + to_decimal_u64(time) + " not available");
  }

private:
  sample_table_t load_fragment(output_track_t& track, std::size_t k)
  {
    track.fragment_index_ = k;
    track.is_last_fragment_ = k + 2 == times_.size();
    track.is_first_fragment_ = k == 0;
    fragment_timeline_t& timeline = track.fragment_timeline_;
    timeline.timescale_ = table_->trak_.mdia_.mdhd_.timescale_;
    timeline.add(times_[k], times_[k + 1] - times_[k]);
    if(k + 2 < times_.size())
      timeline.add(times_[k + 1], times_[k + 2] - times_[k + 1]);
    time_span_t const span(times_[k], times_[k + 1]);
    sample_table_t result = cut_(context_, *table_, span);
    // The messages go with the first fragment loaded; none are left after.
    std::vector<emsg_t> emsgs;
    emsgs.swap(emsgs_);
    if(!emsgs.empty())
      result.add_emsgs(std::move(emsgs), span);
    return result;
  }

  mp4_process_context_t& context_;
  uint32_t output_kind_;
  std::shared_ptr<sample_table_t const> table_;
  segment_times_t times_;
  cut_span_t cut_;
  std::vector<emsg_t> emsgs_;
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
  mp4_process_context_t& context, uint32_t output_kind,
  std::shared_ptr<sample_table_t const> table, segment_times_t times, cut_span_t cut,
  std::vector<emsg_t> emsgs)
{
  return std::make_unique<loaded_fragment_backend>(context, output_kind, std::move(table),
                                                   std::move(times), std::move(cut),
                                                   std::move(emsgs));
}

std::unique_ptr<timespan_backend> create_timespan_backend_loaded(
  mp4_process_context_t& context, std::shared_ptr<sample_table_t const> table,
  cut_span_t cut)
{
  return std::make_unique<loaded_timespan_backend>(context, std::move(table), std::move(cut));
}

} // namespace trov
