/*
 * Serves a subtitle file as a track that can be cut at any time. Each request first opens a
 * source, either a kept track or one read for this request, and pairs its table with a function
 * that cuts a span out of it. Fragment times come from a grid over the track's span, whose size is
 * checked before the segmenter builds it. The backend factories then move table and cut function
 * into the loaded backends, the fragment one together with the flattened times.
 */
#include "input/mp4_backend_subtitle.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_math.h"
#include "core/mp4_util.h"
#include "input/mp4_backend_loaded.h"
#include "input/subtitle_track_cache.h"
#include "manifest/fragment_grid_bound.h"
#include "manifest/ism_input.h"
#include "manifest/load_samples.h"
#include "manifest/track_description.h"
#include "mp4/load/timespan_convert.h"
#include "mp4/model/sample_timespan.h"
#include "mp4/model/subtitle_splice.h"

#include <algorithm>
#include <utility>

namespace trov {

namespace {

// Subtitle samples can be cut anywhere; without a configured length the
// track is served in fragments of this many seconds.
constexpr uint32_t default_subtitle_fragment_seconds = 2;

// The samples of `table` within `span`, cut exactly at both times.
sample_table_t splice_between(mp4_process_context_t& context, sample_table_t table,
                              time_span_t span)
{
  // The end is a cut point only when it is a real time after the start: {2000, 4000} cuts at both,
  // while {2000, UINT64_MAX}, an open end, cuts at 2000 alone.
  std::vector<uint64_t> times{span.first};
  if(span.second != UINT64_MAX && span.second > span.first)
    times.push_back(span.second);
  // Splicing has to come before the range is picked: a cue that crosses a boundary is then two
  // samples, and only the part inside the span is kept.
  sample_table_t result = xfrm_splice_subtitle(std::move(table), times);
  auto const kept = get_samples_in_timespan(context, result, span);
  result.fragment_samples_.keep_range(kept.first, kept.second);
  return result;
}

// The samples of [begin, end) of a track read for this request.
sample_table_t samples_between(mp4_process_context_t& context, sample_table_t const& table,
                               time_span_t span)
{
  // Splicing consumes its table, and this one has to serve later spans too, so each cut works on a
  // copy.
  return splice_between(context, copy_sample_table(table), span);
}

// A track and how to cut it: a kept track (its cues, and a cut that copies
// out those a fragment serves), else the track read for this request.
struct subtitle_source_t
{
  // For a kept track this points at the table inside it and shares its ownership, so holding the
  // table alone keeps the whole kept track alive.
  std::shared_ptr<sample_table_t const> table_;
  cut_span_t cut_;
  // Null when the track was read for this request; callers test it to choose how the fragment
  // times are computed.
  std::shared_ptr<kept_subtitle_track_t const> kept_;
};

// The same `read` is offered to the kept-track loader and, when that returns null, called
// directly, so both ways load the file alike.
subtitle_source_t open_subtitle_source(mp4_process_context_t& context,
                                       smil_switch_t const& smil_switch)
{
  auto const read = [&] { return load_subtitle_file_track(context, smil_switch); };
  if(auto const kept = load_kept_subtitle_track(context, smil_switch, read))
    return {std::shared_ptr<sample_table_t const>(kept, &kept->table()),
            [kept](mp4_process_context_t& context, sample_table_t const&, time_span_t span) {
              // The table passed in is ignored, since the kept track supplies the samples that
              // reach the span. Capturing `kept` by value keeps it alive as long as the cut
              // function.
              return splice_between(context, kept->samples_reaching(span), span);
            },
            kept};
  return {std::make_shared<sample_table_t const>(read()), samples_between, nullptr};
}

frac32_t subtitle_fragment_length(ism_t const& ism, delivery_request_t delivery)
{
  // A zero `x_` is taken as no configured length and replaced by 2/1 seconds, so the grid never
  // gets a zero step.
  frac32_t length = ism.get_minimum_fragment_length_option(delivery);
  if(length.x_ == 0)
    length = frac32_t(default_subtitle_fragment_seconds, 1);
  return length;
}

// The grid lists one fragment per slot, cue or not: a fine length over a
// file whose last cue comes late is refused before any slot is made.
void check_subtitle_grid(ism_t const& ism, sample_table_t const& table,
                         delivery_request_t delivery,
                         frac32_t length)
{
  // Callers return early on an empty table, so there are samples to take a span from. A last cue
  // ending at ten hours, with fragments of 2 seconds, asks for 36000 / 2 = 18000 slots, however
  // few cues there are.
  time_span_t const span = get_fragment_samples_span(table.fragment_samples_);
  check_fragment_grid_size(ism, delivery, length, span.first, span.second,
                           table.trak_.mdia_.mdhd_.timescale_);
}

// The segmenter cuts the cues at the grid: `table` must hold their bytes.
std::vector<segment_times_t> grid_periods(mp4_process_context_t& context, sample_table_t table,
                                          frac32_t length)
{
  segmenter_t segmenter(context, {std::make_shared<sample_table_t>(std::move(table))}, false,
                        length);
  return segmenter.get_periods(length);
}

} // namespace

sample_table_t load_subtitle_file_track(mp4_process_context_t& context,
                                        smil_switch_t const& smil_switch)
{
  // The loader takes an input rather than a switch, so one is rebuilt from the switch's source and
  // attributes.
  ism_input_t const input(smil_attributes_t::from_smil_switch(smil_switch.src, smil_switch));
  return load_subtitle_file_samples(context, input);
}

std::vector<segment_times_t> subtitle_file_fragment_times(mp4_process_context_t& context,
                                                          ism_t const& ism,
                                                          sample_table_t const& table,
                                                          delivery_request_t delivery)
{
  if(table.fragment_samples_.empty())
    return {};
  frac32_t const length = subtitle_fragment_length(ism, delivery);
  // The check runs before the table is copied, so a refused grid costs neither the copy nor the
  // segmenter's work.
  check_subtitle_grid(ism, table, delivery, length);
  return grid_periods(context, copy_sample_table(table), length);
}

std::vector<segment_times_t> kept_subtitle_fragment_times(mp4_process_context_t& context,
                                                          ism_t const& ism,
                                                          kept_subtitle_track_t const& kept,
                                                          delivery_request_t delivery)
{
  sample_table_t const& table = kept.table();
  if(table.fragment_samples_.empty())
    return {};
  frac32_t const length = subtitle_fragment_length(ism, delivery);
  // This runs on each call, even when times for this length are already kept, because the check
  // also depends on the manifest and the delivery.
  check_subtitle_grid(ism, table, delivery, length);
  // The function is there to compute the times for a length not yet kept. It uses copy_all()
  // because the segmenter needs the cues' bytes, and the caller gets a copy of the kept times.
  return *kept.fragment_times(length,
                              [&] { return grid_periods(context, kept.copy_all(), length); });
}

std::vector<segment_times_t> subtitle_input_fragment_times(mp4_process_context_t& context,
                                                           ism_t const& ism,
                                                           smil_switch_t const& smil_switch,
                                                           delivery_request_t delivery)
{
  subtitle_source_t const source = open_subtitle_source(context, smil_switch);
  return source.kept_
           ? kept_subtitle_fragment_times(context, ism, *source.kept_, delivery)
           : subtitle_file_fragment_times(context, ism, *source.table_, delivery);
}

std::unique_ptr<fragment_backend> create_fragment_backend_subtitle(
  mp4_process_context_t& context, ism_t& ism, smil_switch_t const& smil_switch,
  delivery_request_t delivery)
{
  subtitle_source_t source = open_subtitle_source(context, smil_switch);
  segment_times_t times = flatten_segment_times(
    source.kept_ ? kept_subtitle_fragment_times(context, ism, *source.kept_, delivery)
                 : subtitle_file_fragment_times(context, ism, *source.table_, delivery));
  // Table and cut are moved out only now, after the times were computed from the source. A kept
  // track lives on through both of them.
  return create_fragment_backend_loaded(context, delivery, std::move(source.table_),
                                        std::move(times), std::move(source.cut_));
}

std::unique_ptr<timespan_backend> create_timespan_backend_subtitle(
  mp4_process_context_t& context, smil_switch_t const& smil_switch)
{
  subtitle_source_t source = open_subtitle_source(context, smil_switch);
  return create_timespan_backend_loaded(context, std::move(source.table_),
                                        std::move(source.cut_));
}

} // namespace trov
