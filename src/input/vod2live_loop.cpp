/*
 * Works out one common pass length from the ends of all source tracks, and maps times between the
 * first pass and later ones. get_vod2live_loop collects pairs of time and timescale per source,
 * make_vod2live_loop reduces them to whole units of a shared rate, and the two conversion methods
 * turn those units back into ticks of one track. Ends and starts are kept apart because only the
 * sources that may begin after 0 report a start. The timeline functions and the timespan backend
 * then apply the result: both do their work on times of the first pass and add whole offsets
 * afterwards.
 */
#include "input/vod2live_loop.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "input/mp4_backend_mp4.h"
#include "input/fragment_timelines_window.h"
#include "input/ism_add_readers.h"
#include "input/m3u8_input.h"
#include "input/m3u8_timeline.h"
#include "input/mp4_backend_ts_file.h"
#include "manifest/ism_input.h"
#include "input/ts_track_cache.h"
#include "io/output_buckets_file.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_movie.h"
#include "mp4/load/timespan_convert.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <string>

namespace trov {

namespace {

constexpr uint32_t fourcc_trak = make_fourcc("trak");

// The end of every track of the scanned file but timed metadata.
void add_track_ends(mp4_process_context_t& context, ism_t const& ism,
                    delivery_request_t delivery,
                    mp4_scanner_t const& scanner,
                    std::vector<std::pair<uint64_t, uint32_t>>& ends)
{
  TROV_ASSERT(scanner.moov_ != scanner.end());
  unique_buckets_ptr const moov_box = scanner.read(scanner.moov_);
  moov_i const moov(moov_box.get());
  for(box_reader::const_iterator it = moov.trak_; it != moov.end(); ++it)
  {
    // The iteration runs from the first trak to the end of the moov, so boxes of other types can
    // turn up in between.
    if((*it).type() != fourcc_trak)
      continue;
    trak_t const trak{trak_i(*it)};
    if(is_meta(trak))
      continue;
    std::vector<segment_times_t> const periods = read_fragment_times(
      context, scanner, trak.tkhd_.track_id_,
      ism.get_minimum_fragment_length_option(delivery), {}, false, {});
    uint64_t end = 0;
    // The last entry of each period is its closing boundary, so the maximum over the periods is
    // the track's end. Periods without fragments have no back() and are passed over.
    for(segment_times_t const& times : periods)
      if(!times.empty())
        end = std::max(end, times.back());
    if(end != 0)
      ends.emplace_back(end, trak.mdia_.mdhd_.timescale_);
  }
}

// The end of a transport stream's track, where its backend's last
// fragment ends.
void add_ts_track_end(mp4_process_context_t& context, ism_t const& ism,
                      delivery_request_t delivery,
                      smil_switch_t const& record, std::vector<std::pair<uint64_t, uint32_t>>& ends,
                      std::vector<std::pair<uint64_t, uint32_t>>& starts)
{
  if(is_meta(record.trak_))
    return;
  std::vector<segment_times_t> periods;
  uint32_t timescale = 0;
  // Both branches must give the same boundaries, as the end found here decides the pass length;
  // they differ only in whether the track comes from the cache or is read for this call.
  if(std::shared_ptr<ts_track_t const> const kept = load_kept_ts_track(context, record))
  {
    periods = kept_ts_fragment_times(context, ism, *kept, delivery, {});
    timescale = kept->table().trak_.mdia_.mdhd_.timescale_;
  }
  else
  {
    sample_table_t const table = read_ts_file_track(context, record);
    periods = ts_file_fragment_times(context, ism, table, delivery, {});
    timescale = table.trak_.mdia_.mdhd_.timescale_;
  }
  uint64_t end = 0;
  // Starts at the maximum so that the first non-empty period replaces it. A non-zero end proves
  // there was such a period, so the sentinel never reaches `starts`.
  uint64_t start = UINT64_MAX;
  for(segment_times_t const& times : periods)
    if(!times.empty())
    {
      end = std::max(end, times.back());
      start = std::min(start, times.front());
    }
  if(end != 0 && timescale != 0)
  {
    ends.emplace_back(end, timescale);
    starts.emplace_back(start, timescale);
  }
}

// Every track of a transport stream, read whole as its backend reads it,
// whichever of them a request selects.
void add_ts_track_ends(mp4_process_context_t& context, ism_t const& ism,
                       delivery_request_t delivery,
                       url_t const& url, std::vector<std::pair<uint64_t, uint32_t>>& ends,
                       std::vector<std::pair<uint64_t, uint32_t>>& starts)
{
  ism_t stream(url);
  // The records come from a presentation built here from the URL alone, while the fragment times
  // are still computed with the caller's `ism`.
  ism_add_ts(context, stream, ism_input_t(smil_attributes_t(url)));
  for(smil_switch_t const& record : stream.tracks_)
    add_ts_track_end(context, ism, delivery, record, ends, starts);
}

void add_m3u8_track_end(mp4_process_context_t& context, smil_switch_t const& record,
                        std::vector<std::pair<uint64_t, uint32_t>>& ends,
                        std::vector<std::pair<uint64_t, uint32_t>>& starts)
{
  // A timescale of 0 has to stop here: make_vod2live_loop asserts that each one is non-zero before
  // it divides by it.
  if(is_meta(record.trak_) || record.trak_.mdia_.mdhd_.timescale_ == 0)
    return;
  hls::media_playlist_t const playlist = load_media_playlist_at(context, record.src).playlist_;
  std::vector<uint64_t> const boundaries =
    create_timeline_from_extinfs(playlist, record.trak_).get_boundaries();
  if(!boundaries.empty() && boundaries.back() != 0)
  {
    ends.emplace_back(boundaries.back(), record.trak_.mdia_.mdhd_.timescale_);
    starts.emplace_back(boundaries.front(), record.trak_.mdia_.mdhd_.timescale_);
  }
}

// Every track of an HLS presentation, whichever of them a request selects:
// a media playlist ends where its last segment ends, in each track's
// timescale.
void add_m3u8_track_ends(mp4_process_context_t& context, url_t const& url,
                         std::vector<std::pair<uint64_t, uint32_t>>& ends,
                         std::vector<std::pair<uint64_t, uint32_t>>& starts)
{
  ism_t presentation(url);
  ism_add_m3u8(context, presentation, ism_input_t(smil_attributes_t(url)));
  for(smil_switch_t const& record : presentation.tracks_)
    add_m3u8_track_end(context, record, ends, starts);
}

class vod2live_timespan_backend : public timespan_backend
{
public:
  vod2live_timespan_backend(std::unique_ptr<timespan_backend> inner, uint64_t loop,
                            uint64_t start, uint32_t timescale)
    : inner_(std::move(inner)), loop_(loop), start_(start), timescale_(timescale)
  {
    // The bound on start_ keeps start_ + loop_, the end of the first pass, from wrapping.
    TROV_ASSERT(loop_ != 0 && timescale_ != 0 && start_ <= UINT64_MAX - loop_);
  }

  sample_table_t samples_in_timespan(time_span_t timespan, uint32_t timescale) override
  {
    time_span_t span = convert_timescale(timespan, timescale, timescale_);
    uint64_t const pass_end = start_ + loop_;
    // The whole passes before the span, in ticks. With start 100 and loop 1000, a span of 2350 to
    // 2450 gives 2250 - 250 = 2000, so the inner backend is asked for 350 to 450. A span that
    // begins before the first pass keeps offset 0, since the subtraction would wrap.
    uint64_t const offset =
      span.first < start_ ? 0 : (span.first - start_) - (span.first - start_) % loop_;
    span.first -= offset;
    // Only the pass that holds the span's first tick is served. With the same numbers, 2050 to
    // 2150 becomes 1050 to 1150 and is cut at 1100.
    span.second = span.second == UINT64_MAX ? pass_end
                                            : std::min(span.second - offset, pass_end);
    sample_table_t table = inner_->samples_in_timespan(span, timescale_);
    fragment_samples_t& samples = table.fragment_samples_;
    // Moving the base decode time puts the samples back into the pass that was asked for; in the
    // first pass there is nothing to move.
    if(offset != 0 && samples.has_base_media_decode_time())
      samples.rebase(samples.base_media_decode_time_ + offset);
    return table;
  }

private:
  std::unique_ptr<timespan_backend> inner_;
  uint64_t loop_;
  uint64_t start_;
  uint32_t timescale_;
};

} // namespace

std::unique_ptr<timespan_backend> create_vod2live_timespan_backend(
  std::unique_ptr<timespan_backend> inner, uint64_t loop, uint64_t start, uint32_t timescale)
{
  return std::make_unique<vod2live_timespan_backend>(std::move(inner), loop, start, timescale);
}

fragment_timelines_t vod2live_timelines(std::vector<segment_times_t> const& periods,
                                        vod2live_loop_t const& loop, time_span_t window,
                                        uint32_t timescale)
{
  uint64_t const start = loop.start_in_timescale(timescale);
  if(start == 0)
    return vod2live(periods, loop.in_timescale(timescale), window, timescale);
  // The passes as if from 0, then moved back to where the streams start.
  std::vector<segment_times_t> shifted = periods;
  for(segment_times_t& times : shifted)
    for(uint64_t& time : times)
    {
      // Times are unsigned, so one before the loop's start would wrap to a huge value.
      // get_vod2live_loop rounds the earliest start down, which keeps the boundaries it saw at or
      // after it.
      TROV_ASSERT(time >= start);
      time -= start;
    }
  // The window moves with the times, and an edge before the start becomes 0. With start 900, a
  // window of 1500 to 2400 becomes 600 to 1500.
  window.first = window.first > start ? window.first - start : 0;
  window.second = window.second > start ? window.second - start : 0;
  fragment_timelines_t result =
    vod2live(shifted, loop.in_timescale(timescale), window, timescale);
  for(fragment_timeline_t& timeline : result.timelines_)
    shift_vod2live_timeline(timeline, start);
  return result;
}

void shift_vod2live_timeline(fragment_timeline_t& timeline, uint64_t offset)
{
  for(fragment_run_t& run : timeline.times_)
    run.t_ += offset;
}

// `end` must be in the samples' own timescale and on the same time base as their dts_. A last
// sample at 900 lasting 50, with `end` 1000, gets a duration of 100.
void pad_vod2live_samples(fragment_samples_t& samples, uint64_t end)
{
  if(samples.empty())
    return;
  sample_t& last = samples.samples_.back();
  uint64_t const last_end = last.dts_ + last.duration_;
  // Nothing changes when the samples already reach `end`, or when the longer duration would not
  // fit its 32 bits.
  if(last_end >= end || end - last_end > UINT32_MAX - last.duration_)
    return;
  last.duration_ += static_cast<uint32_t>(end - last_end);
}

uint64_t vod2live_loop_t::start_in_timescale(uint32_t timescale) const
{
  TROV_ASSERT(unit_rate_ != 0 && timescale % unit_rate_ == 0);
  uint64_t const per_unit = timescale / unit_rate_;
  TROV_ASSERT(start_units_ <= UINT64_MAX / per_unit);
  return start_units_ * per_unit;
}

// `timescale` must be a non-zero multiple of unit_rate_, which makes the division exact. With
// unit_rate_ 6000, 120120 units are 1801800 ticks at 90000 and 960960 ticks at 48000.
uint64_t vod2live_loop_t::in_timescale(uint32_t timescale) const
{
  TROV_ASSERT(unit_rate_ != 0 && timescale % unit_rate_ == 0);
  uint64_t const per_unit = timescale / unit_rate_;
  TROV_ASSERT(units_ <= UINT64_MAX / per_unit);
  return units_ * per_unit;
}

vod2live_loop_t make_vod2live_loop(std::vector<std::pair<uint64_t, uint32_t>> const& ends)
{
  TROV_ASSERT(!ends.empty());
  vod2live_loop_t loop;
  // gcd(0, x) is x, so the first timescale is taken as it is; the default of 1 would hold the
  // result at 1.
  loop.unit_rate_ = 0;
  for(auto const& end : ends)
  {
    TROV_ASSERT(end.second != 0);
    loop.unit_rate_ = std::gcd(loop.unit_rate_, end.second);
  }
  // Each end rounded up to whole units; the longest wins.
  for(auto const& end : ends)
  {
    // For ends of 1800000 at 90000 and 960960 at 48000 the rate is 6000, giving 1800000 / 15 =
    // 120000 and 960960 / 8 = 120120 units, so the pass is 120120 units, or 20.02 s.
    uint64_t const per_unit = end.second / loop.unit_rate_;
    loop.units_ = std::max(loop.units_, end.first / per_unit + (end.first % per_unit != 0));
  }
  return loop;
}

vod2live_loop_t get_vod2live_loop(mp4_process_context_t& context, ism_t const& ism,
                                  delivery_request_t delivery, url_t const& source)
{
  std::vector<url_t> sources{source};
  for(smil_switch_t const& record : ism.tracks_)
    sources.push_back(record.src);
  std::vector<std::pair<uint64_t, uint32_t>> ends;
  // The starts of the streams that need not start at 0; an MP4 track
  // starts there, and then so does the loop.
  std::vector<std::pair<uint64_t, uint32_t>> starts;
  bool from_zero = false;
  std::set<std::string> seen;
  for(url_t const& url : sources)
  {
    uint32_t const format = get_format_by_extension(url.path_);
    if(format == FILE_FORMAT_F4M)
      continue;
    // Several records can name the same file, and each distinct URL is read only once.
    if(!seen.insert(url.to_string()).second)
      continue;
    if(format == FILE_FORMAT_M3U8)
    {
      add_m3u8_track_ends(context, url, ends, starts);
      continue;
    }
    if(format == FILE_FORMAT_TS)
    {
      add_ts_track_ends(context, ism, delivery, url, ends, starts);
      continue;
    }
    // Whatever was not handled above is scanned as an MP4 file.
    mp4_scanner_t const scanner(context, buckets_file_create(&context, url, 0, UINT64_MAX));
    add_track_ends(context, ism, delivery, scanner, ends);
    from_zero = true;
  }
  // Checked before make_vod2live_loop, which asserts that it gets at least one end.
  if(ends.empty())
    throw exception(TROV_FRAGMENT_NOT_FOUND, "vod2live: no track has samples");
  vod2live_loop_t loop = make_vod2live_loop(ends);
  if(!from_zero && !starts.empty())
  {
    // The earliest start, rounded down to whole units: every track's
    // samples stay inside its pass.
    uint64_t start = UINT64_MAX;
    for(auto const& first : starts)
      start = std::min(start, first.first / (first.second / loop.unit_rate_));
    // Until here units_ is the position of the latest end, counted from 0; taking off the start
    // turns it into a length. One stream from 126000 to 1926000 at 90000 gives start_units_ 126000
    // and units_ 1800000. The minimum keeps the subtraction from wrapping.
    loop.start_units_ = std::min(start, loop.units_);
    loop.units_ -= loop.start_units_;
  }
  return loop;
}

} // namespace trov
