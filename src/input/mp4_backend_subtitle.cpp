#include "input/mp4_backend_subtitle.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_math.h"
#include "core/mp4_util.h"
#include "manifest/ism_input.h"
#include "manifest/load_samples.h"
#include "manifest/track_description.h"
#include "mp4/sample_timespan.h"
#include "mp4/subtitle_splice.h"
#include "mp4/timespan_convert.h"

#include <algorithm>
#include <utility>

namespace trov {

namespace {

// Subtitle samples can be cut anywhere; without a configured length the
// track is served in fragments of this many seconds.
constexpr uint32_t default_subtitle_fragment_seconds = 2;

sample_table_t copy_table(sample_table_t const& table)
{
  sample_table_t copy(table.trak_, fragment_samples_t(table.fragment_samples_.base_media_decode_time_));
  copy.fragment_samples_.samples_ = table.fragment_samples_.samples_;
  copy.fragment_samples_.first_ = table.fragment_samples_.first_;
  copy.fragment_samples_.data_ = buckets_copy(table.fragment_samples_.data_.get());
  return copy;
}

// The samples of [begin, end), cut exactly at both times.
sample_table_t samples_between(mp4_process_context_t& context, sample_table_t const& table,
                               time_span_t span)
{
  std::vector<uint64_t> times{span.first};
  if(span.second != UINT64_MAX && span.second > span.first)
    times.push_back(span.second);
  sample_table_t result = xfrm_splice_subtitle(copy_table(table), times);
  auto const kept = get_samples_in_timespan(context, result, span);
  result.fragment_samples_.keep_range(kept.first, kept.second);
  return result;
}

class backend_subtitle_file : public fragment_backend
{
public:
  backend_subtitle_file(mp4_process_context_t& context, ism_t& ism,
                        smil_switch_t const& smil_switch, uint32_t output_kind)
    : context_(context),
      output_kind_(output_kind),
      table_(load_subtitle_file_track(context, smil_switch)),
      times_(flatten_segment_times(
        subtitle_file_fragment_times(context, ism, table_, output_kind)))
  {
  }

  sample_table_t fragment_by_index(output_track_t& track, uint64_t index) override
  {
    if(times_.size() < 2 || index >= times_.size() - 1)
      throw exception(TROV_FRAGMENT_NOT_FOUND,
                      "Fragment " + to_decimal_u64(index) + " not available");
    return load_fragment(track, static_cast<std::size_t>(index));
  }

  sample_table_t fragment_by_time(output_track_t& track, uint64_t time) override
  {
    uint32_t const timescale = table_.trak_.mdia_.mdhd_.timescale_;
    uint32_t const output_timescale = get_output_timescale(table_.trak_, output_kind_);
    for(std::size_t k = 0; k + 1 < times_.size(); ++k)
      if(rescale_time(times_[k], output_timescale, timescale) == time)
        return load_fragment(track, k);
    throw exception(TROV_FRAGMENT_NOT_FOUND,
                    "Fragment t=" + to_decimal_u64(time) + " not available");
  }

private:
  sample_table_t load_fragment(output_track_t& track, std::size_t k)
  {
    track.fragment_index_ = k;
    track.is_last_fragment_ = k + 2 == times_.size();
    fragment_timeline_t& timeline = track.fragment_timeline_;
    timeline.timescale_ = table_.trak_.mdia_.mdhd_.timescale_;
    timeline.add(times_[k], times_[k + 1] - times_[k]);
    if(k + 2 < times_.size())
      timeline.add(times_[k + 1], times_[k + 2] - times_[k + 1]);
    return samples_between(context_, table_, time_span_t(times_[k], times_[k + 1]));
  }

  mp4_process_context_t& context_;
  uint32_t output_kind_;
  sample_table_t table_;
  segment_times_t times_;
};

class timespan_backend_subtitle : public timespan_backend
{
public:
  timespan_backend_subtitle(mp4_process_context_t& context, smil_switch_t const& smil_switch)
    : context_(context), table_(load_subtitle_file_track(context, smil_switch))
  {
  }

  sample_table_t samples_in_timespan(time_span_t timespan, uint32_t timescale) override
  {
    timespan = convert_timescale(timespan, timescale, table_.trak_.mdia_.mdhd_.timescale_);
    return samples_between(context_, table_, timespan);
  }

private:
  mp4_process_context_t& context_;
  sample_table_t table_;
};

} // namespace

sample_table_t load_subtitle_file_track(mp4_process_context_t& context,
                                        smil_switch_t const& smil_switch)
{
  ism_input_t const input(smil_attributes_t::from_smil_switch(smil_switch.src, smil_switch));
  return load_subtitle_file_samples(context, input);
}

std::vector<segment_times_t> subtitle_file_fragment_times(mp4_process_context_t& context,
                                                          ism_t const& ism,
                                                          sample_table_t const& table,
                                                          uint32_t output_kind)
{
  frac32_t length = ism.get_minimum_fragment_length_option(output_kind);
  if(length.x_ == 0)
    length = frac32_t(default_subtitle_fragment_seconds, 1);
  if(table.fragment_samples_.empty())
    return {};
  segmenter_t segmenter(context, {std::make_shared<sample_table_t>(copy_table(table))},
                        false, length);
  return segmenter.get_periods(length);
}

std::unique_ptr<fragment_backend> create_fragment_backend_subtitle(
  mp4_process_context_t& context, ism_t& ism, smil_switch_t const& smil_switch,
  uint32_t output_kind)
{
  return std::make_unique<backend_subtitle_file>(context, ism, smil_switch, output_kind);
}

std::unique_ptr<timespan_backend> create_timespan_backend_subtitle(
  mp4_process_context_t& context, smil_switch_t const& smil_switch)
{
  return std::make_unique<timespan_backend_subtitle>(context, smil_switch);
}

} // namespace trov
