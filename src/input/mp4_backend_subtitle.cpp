#include "input/mp4_backend_subtitle.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_math.h"
#include "core/mp4_util.h"
#include "input/mp4_backend_loaded.h"
#include "manifest/fragment_grid_bound.h"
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

// The samples of [begin, end), cut exactly at both times.
sample_table_t samples_between(mp4_process_context_t& context, sample_table_t const& table,
                               time_span_t span)
{
  std::vector<uint64_t> times{span.first};
  if(span.second != UINT64_MAX && span.second > span.first)
    times.push_back(span.second);
  sample_table_t result = xfrm_splice_subtitle(copy_sample_table(table), times);
  auto const kept = get_samples_in_timespan(context, result, span);
  result.fragment_samples_.keep_range(kept.first, kept.second);
  return result;
}

std::shared_ptr<sample_table_t const> load_shared_subtitle_track(
  mp4_process_context_t& context, smil_switch_t const& smil_switch)
{
  return std::make_shared<sample_table_t const>(load_subtitle_file_track(context, smil_switch));
}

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
  // The grid lists one fragment per slot, cue or not: a fine length over
  // a file whose last cue comes late is refused before any slot is made.
  time_span_t const span = get_fragment_samples_span(table.fragment_samples_);
  check_fragment_grid_size(ism, output_kind, length, span.first, span.second,
                           table.trak_.mdia_.mdhd_.timescale_);
  segmenter_t segmenter(context, {std::make_shared<sample_table_t>(copy_sample_table(table))},
                        false, length);
  return segmenter.get_periods(length);
}

std::unique_ptr<fragment_backend> create_fragment_backend_subtitle(
  mp4_process_context_t& context, ism_t& ism, smil_switch_t const& smil_switch,
  uint32_t output_kind)
{
  auto table = load_shared_subtitle_track(context, smil_switch);
  segment_times_t times =
    flatten_segment_times(subtitle_file_fragment_times(context, ism, *table, output_kind));
  return create_fragment_backend_loaded(context, output_kind, std::move(table),
                                        std::move(times), samples_between);
}

std::unique_ptr<timespan_backend> create_timespan_backend_subtitle(
  mp4_process_context_t& context, smil_switch_t const& smil_switch)
{
  return create_timespan_backend_loaded(context, load_shared_subtitle_track(context, smil_switch),
                                        samples_between);
}

} // namespace trov
