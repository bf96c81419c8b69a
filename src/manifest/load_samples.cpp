/*
 * Loads the samples of one manifest input into sample tables. The extension of the source path
 * picks the reader, which takes over the opened buckets and returns one or more tables. The
 * input's SMIL attributes are then applied to each table, and load_samples also trims it to the
 * time window of the request. Subtitle files can be loaded by a second entry point that returns a
 * single table and leaves it untrimmed.
 */
#include "manifest/load_samples.h"
#include "timed_text/load_subtitle_file.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_options.h"
#include "core/mp4_process_context.h"
#include "io/http_redact.h"
#include "io/output_buckets_file.h"
#include "manifest/apply_smil_switch.h"
#include "manifest/input_readers.h"
#include "manifest/ism.h"
#include "mp4/load/mp4_load_samples.h"
#include "mp4/model/sample_timespan.h"

namespace trov {

namespace {

uint64_t microseconds_to_ticks(uint64_t us, uint32_t timescale)
{
  // The product of microseconds and timescale can exceed 64 bits, so it is formed in 128.
  unsigned __int128 v = us;
  // Below 1 MHz a tick spans several microseconds; the extra microsecond
  // keeps a bound that lies exactly on a tick from rounding down a tick.
  if(timescale < 1000000)
    v += 1;
  // At 90000 ticks per second, tick 1 is written as 11 microseconds: 11 alone would give 0.99, cut
  // to 0, while 12 gives 1.08, cut to 1.
  v = v * timescale / 1000000;
  // Saturates instead of wrapping, so a very late bound stays late.
  return v > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(v);
}

std::vector<std::shared_ptr<sample_table_t>> read_input(mp4_process_context_t& context,
                                                         ism_input_t const& input,
                                                         mp4_writer_options_t const& options)
{
  url_t const& url = input.attributes_.src;
  file_format_t const format = get_format_by_extension(url.path_);
  unique_buckets_ptr buckets = buckets_file_create(&context, url, 0, UINT64_MAX);
  switch(format)
  {
  case FILE_FORMAT_TS:
  {
    auto const load_ts = registered_reader(get_input_readers().load_ts_, "load_samples_ts");
    auto tables = load_ts(context, std::move(buckets), input);
    TROV_ASSERT(!tables.empty() && "No media loaded");
    return tables;
  }
  case FILE_FORMAT_F4M:
  {
    auto const load_f4m = registered_reader(get_input_readers().load_f4m_, "load_samples_f4m");
    return load_f4m(context, std::move(buckets), input);
  }
  case FILE_FORMAT_TTML:
    return {std::make_shared<sample_table_t>(
      load_ttml_file(context, std::move(buckets), options))};
  case FILE_FORMAT_SRT:
  case FILE_FORMAT_VTT:
    return {load_webvtt_file(context, std::move(buckets))};
  case FILE_FORMAT_META:
  {
    auto const load_meta =
      registered_reader(get_input_readers().load_meta_, "load_samples_meta");
    return {std::make_shared<sample_table_t>(load_meta(context, std::move(buckets), input))};
  }
  // Any extension not named above is read as MP4, and only the tracks that the input matches are
  // taken from it.
  default:
    return load_samples_mp4(
      context, std::move(buckets), url,
      [&input](box_reader::box_t const& trak) { return input.matches_trak(trak); }, options);
  }
}

} // namespace

std::pair<uint64_t, uint64_t> request_window_in_timescale(uint64_t begin, uint64_t end,
                                                          uint32_t timescale)
{
  // UINT64_MAX marks an absent bound on input: a missing begin becomes 0, and a missing end stays
  // at the maximum without being scaled.
  return {begin == UINT64_MAX ? 0 : microseconds_to_ticks(begin, timescale),
          end == UINT64_MAX ? UINT64_MAX : microseconds_to_ticks(end, timescale)};
}

bool is_subtitle_file(url_t const& url)
{
  switch(get_format_by_extension(url.path_))
  {
  case FILE_FORMAT_SRT:
  case FILE_FORMAT_TTML:
  case FILE_FORMAT_VTT: return true;
  default: return false;
  }
}

sample_table_t load_subtitle_file_samples(mp4_process_context_t& context,
                                          ism_input_t const& input)
{
  TROV_ASSERT(is_subtitle_file(input.attributes_.src));
  auto tables = read_input(context, input, mp4_writer_options_t());
  // The subtitle readers each return exactly one table, and the caller gets its contents by move.
  TROV_ASSERT(tables.size() == 1 && tables.front() != nullptr);
  apply_smil_switch(*tables.front(), input.attributes_);
  return std::move(*tables.front());
}

std::vector<std::shared_ptr<sample_table_t>> load_samples(mp4_process_context_t& context,
                                                          ism_input_t const& input,
                                                          mp4_writer_options_t const& options)
{
  std::vector<std::shared_ptr<sample_table_t>> tables = read_input(context, input, options);
  request_selection_t const selection = get_request_selection(context);
  bool const trace = log_enabled(&context, log_level_trace);
  for(std::shared_ptr<sample_table_t> const& table : tables)
  {
    apply_smil_switch(*table, input.attributes_);
    if(trace)
      context.log_trace(redact_http_text(input.attributes_.src.to_string()) + "\nloaded " +
                        table->to_string());
    // With neither bound given there is nothing to trim, so the whole table is kept.
    if(selection.begin_ == UINT64_MAX && selection.end_ == UINT64_MAX)
      continue;
    // Converted per table because each track has its own timescale: a window of 2 to 4 seconds is
    // 180000 to 360000 at 90000, but 96000 to 192000 at 48000.
    std::pair<uint64_t, uint64_t> const span = request_window_in_timescale(
      selection.begin_, selection.end_, table->trak_.mdia_.mdhd_.timescale_);
    auto const kept = get_samples_in_timespan(context, *table, span);
    table->fragment_samples_.keep_range(kept.first, kept.second);
    if(trace)
      context.log_trace("pruned " + table->to_string());
  }
  return tables;
}

} // namespace trov
