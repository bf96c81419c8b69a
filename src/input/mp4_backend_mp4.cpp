#include "input/mp4_backend_mp4.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_process_context.h"
#include "core/mp4_util.h"
#include "input/vod2live_loop.h"
#include "io/output_buckets_file.h"
#include "manifest/fragment_grid_bound.h"
#include "manifest/track_description.h"
#include "metadata/ism_metadata.h"
#include "mp4/cache/track_index_cache.h"
#include "mp4/load/mp4_load_moov.h"
#include "mp4/load/scanned_track_index.h"
#include "mp4/load/timespan_convert.h"
#include "mp4/model/subtitle_splice.h"
#include "mp4/mp4_views_stsd.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace trov {

namespace {

bool has_stss(trak_i const& trak)
{
  mdia_i const mdia(*trak.mdia_);
  minf_i const minf(*mdia.minf_);
  if(minf.stbl_ == minf.end())
    return false;
  stbl_i const stbl(*minf.stbl_);
  return stbl.stss_ != stbl.end();
}

// `index` counts from 0; the text names the number the client asked for,
// which counts from 1.
[[noreturn]] void throw_index_not_found(uint64_t index)
{
  throw exception(TROV_FRAGMENT_NOT_FOUND,
                  "Fragment " + to_decimal_u64(index + 1) + " not available");
}

[[noreturn]] void throw_time_not_found(uint64_t time)
{
  throw exception(TROV_FRAGMENT_NOT_FOUND,
                  "Fragment t=" + to_decimal_u64(time) + " not available");
}

// Whether floor(value * to / from) fits 64 bits.
bool rescale_fits(uint64_t value, uint32_t to, uint32_t from)
{
  return mul128(value, to).high_ < from;
}

unique_buckets_ptr open_source(mp4_process_context_t& context, url_t const& url)
{
  return buckets_file_create(&context, url, 0, UINT64_MAX);
}

unique_buckets_ptr read_moov(mp4_scanner_t const& scanner)
{
  TROV_ASSERT(scanner.moov_ != scanner.end());
  return scanner.read(scanner.moov_);
}

// The track model of `track_id`: the process's cached one when the file
// has been read before, else read from the movie box now.
trak_t read_trak(mp4_scanner_t const& scanner, uint32_t track_id)
{
  if(auto const index = scanner.find_cached_index())
    if(auto const track = index->find_track(track_id))
      return track->trak_;
  unique_buckets_ptr const moov_box = read_moov(scanner);
  return trak_t(moov_i(moov_box.get()).find_trak(track_id));
}

std::vector<segment_times_t> compute_fragment_times(
  mp4_process_context_t& context, mp4_scanner_t const& scanner,
  uint32_t track_id, frac32_t minimum_fragment_length,
  std::vector<emsg_t> const& emsgs, bool splice_media,
  std::set<uint32_t> const& time_signal)
{
  scanned_track_index_t const index(scanner);
  trak_i const trak_view = index.moov().find_trak(track_id);
  trak_t const trak(trak_view);

  // A progressive track of sync samples only (audio, mostly) would
  // otherwise be served one sample per fragment. Two seconds, written as
  // 2/1 rather than (2 * timescale) / timescale: the same length, without
  // overflowing 32 bits for large timescales.
  if(minimum_fragment_length.x_ == 0 && !index.get().is_fragmented() &&
     !has_stss(trak_view))
    minimum_fragment_length = frac32_t(2, 1);

  segmenter_t segmenter(context, index.get(), trak, minimum_fragment_length);
  if(splice_media && !is_meta(trak))
    segmenter.update_times(scte::get_splice_times(
      context, emsgs, segmenter.get_timescale(), time_signal));
  return segmenter.get_periods(minimum_fragment_length);
}

// The periods' boundaries (or, `flattened`, one list of them all) from the
// process's cache when the file has been read before and nothing from
// outside the file takes part: splice points come from messages of the
// server manifest and are applied per request.
std::shared_ptr<std::vector<segment_times_t> const> read_cached_fragment_times(
  mp4_process_context_t& context, mp4_scanner_t const& scanner,
  uint32_t track_id, frac32_t minimum_fragment_length,
  std::vector<emsg_t> const& emsgs, bool splice_media,
  std::set<uint32_t> const& time_signal, bool flattened)
{
  auto compute = [&] {
    std::vector<segment_times_t> periods =
      compute_fragment_times(context, scanner, track_id, minimum_fragment_length, emsgs,
                             splice_media, time_signal);
    if(flattened)
      periods = {flatten_segment_times(periods)};
    return periods;
  };
  std::shared_ptr<stored_file_index_t const> const index =
    splice_media && !emsgs.empty() ? nullptr : scanner.find_cached_index();
  if(index == nullptr)
    return std::make_shared<std::vector<segment_times_t> const>(compute());
  uint64_t const options =
    uint64_t(minimum_fragment_length.x_) << 32 | minimum_fragment_length.y_;
  return index->get_fragment_times(track_id, options, flattened, compute);
}

} // namespace

std::vector<segment_times_t> read_fragment_times(
  mp4_process_context_t& context, mp4_scanner_t const& scanner,
  uint32_t track_id, frac32_t minimum_fragment_length,
  std::vector<emsg_t> const& emsgs, bool splice_media,
  std::set<uint32_t> const& time_signal)
{
  return *read_cached_fragment_times(context, scanner, track_id, minimum_fragment_length,
                                     emsgs, splice_media, time_signal, false);
}

void check_stored_subtitle_grid(ism_t const& ism, delivery_request_t delivery,
                                mp4_scanner_t const& scanner, uint32_t track_id)
{
  frac32_t const length = ism.get_minimum_fragment_length_option(delivery);
  if(length.x_ == 0 || !is_webvtt_or_ttml(read_trak(scanner, track_id)))
    return;
  scanned_track_index_t const index(scanner);
  time_span_t const span = get_track_span(index.get(), track_id);
  trak_t const trak(index.moov().find_trak(track_id));
  check_fragment_grid_size(ism, delivery, length, span.first, span.second,
                           trak.mdia_.mdhd_.timescale_);
}

// ---------------------------------------------------------------------------
// backend_file_mp4

backend_file_mp4::backend_file_mp4(delivery_request_t delivery, ism_t& ism,
                                   url_t const& url, uint32_t track_id,
                                   mp4_process_context_t& context)
  : delivery_(delivery),
    ism_(ism),
    url_(url),
    context_(context),
    scanner_(context, open_source(context, url)),
    track_id_(track_id),
    trak_(read_trak(scanner_, track_id))
{
  ism_.preset_input_ = scanner_.has_brand(make_fourcc("zave"));
  if(!is_meta(trak_))
    emsgs_ = load_ism_metadata(context_, ism_);
  check_stored_subtitle_grid(ism_, delivery_, scanner_, track_id_);
  // Shared with the process's cache: the list of a long file is not copied
  // per request.
  times_periods_ = read_cached_fragment_times(
    context_, scanner_, track_id_,
    ism_.get_minimum_fragment_length_option(delivery_), emsgs_,
    ism_.splice_media, ism_.time_signal, true);
  TROV_ASSERT(times_periods_->size() == 1);
  if(ism_.vod2live && !get_times().empty())
  {
    loop_ = get_vod2live_loop(context_, ism_, delivery_, url_)
              .in_timescale(trak_.mdia_.mdhd_.timescale_);
    TROV_ASSERT(get_times().back() <= loop_);
  }
}

sample_table_t backend_file_mp4::fragment_by_index(output_track_t& track,
                                                   uint64_t index)
{
  std::vector<uint64_t> const& times = get_times();
  // A track without samples has no fragment to find; a loop has every
  // number.
  if(times.size() < 2 || (!ism_.vod2live && index >= times.size() - 1))
    throw_index_not_found(index);
  uint64_t offset = 0;
  if(ism_.vod2live)
  {
    uint64_t const n = times.size() - 1;
    if(n == 0)
      throw_index_not_found(index);
    uint64_t const loop = index / n;
    uint64_t const end = loop_;
    // A loop count whose times do not fit 64 bits names no fragment.
    if(end != 0 && loop > (UINT64_MAX - end) / end)
      throw_index_not_found(index);
    offset = loop * end;
    index %= n;
  }
  sample_table_t result = load_fragment(track, static_cast<std::size_t>(index));
  fragment_samples_t& samples = result.fragment_samples_;
  if(offset != 0 && samples.has_base_media_decode_time())
    samples.rebase(samples.base_media_decode_time_ + offset);
  shift_vod2live_timeline(track.fragment_timeline_, offset);
  return result;
}

sample_table_t backend_file_mp4::fragment_by_time(output_track_t& track,
                                                  uint64_t time)
{
  std::vector<uint64_t> const& times = get_times();
  uint32_t const timescale = trak_.mdia_.mdhd_.timescale_;
  uint32_t const output_timescale = get_output_timescale(trak_, delivery_.format_);
  // A time whose conversion does not fit 64 bits is no fragment start.
  if(!rescale_fits(time, timescale, output_timescale))
    throw_time_not_found(time);
  // A track without samples has no fragment to find.
  if(times.size() < 2)
    throw_time_not_found(time);
  if(ism_.vod2live)
    return looped_fragment_by_time(track, time, timescale, output_timescale);
  uint64_t const start =
    find_by_fragment_time(times, rescale_time(time, timescale, output_timescale),
                          timescale, time, output_timescale);
  std::size_t const k = static_cast<std::size_t>(
    std::lower_bound(times.begin(), times.end() - 1, start) - times.begin());
  return load_fragment(track, k);
}

// The loop is reduced in the track's own timescale: a loop length rounded
// to the output timescale would drift by a tick every few passes, and
// after decades of passes since 1970 no requested time would match.
sample_table_t backend_file_mp4::looped_fragment_by_time(output_track_t& track,
                                                         uint64_t time,
                                                         uint32_t timescale,
                                                         uint32_t output_timescale)
{
  std::vector<uint64_t> const& times = get_times();
  uint64_t const loop = loop_;
  if(loop == 0)
    throw_time_not_found(time);
  // Wall-clock times in 100 ns units lie beyond 2^53, where a player that
  // keeps times as doubles (every browser player) rounds odd values to an
  // even neighbour: a start a unit or two away from a fragment's own start
  // names that fragment. Fragments are never that close to each other.
  uint64_t track_time = 0;
  std::size_t k = 0;
  bool found = false;
  for(int64_t const slack : { 0, -1, 1, -2, 2 })
  {
    if((slack < 0 && time < uint64_t(-slack)) || (slack > 0 && time > UINT64_MAX - uint64_t(slack)))
      continue;
    uint64_t const candidate = time + uint64_t(slack);
    // The one track time whose output time is `candidate`, when there is
    // one: the smallest that converts to it.
    track_time =
      rescale_time_biased(candidate, timescale, output_timescale, output_timescale - 1);
    if(rescale_time(track_time, output_timescale, timescale) != candidate)
      continue;
    auto const last = times.end() - 1;
    auto const it = std::lower_bound(times.begin(), last, track_time % loop);
    if(it != last && *it == track_time % loop)
    {
      k = static_cast<std::size_t>(it - times.begin());
      found = true;
      break;
    }
  }
  if(!found)
    throw_time_not_found(time);
  uint64_t const offset = track_time - track_time % loop;
  sample_table_t result = load_fragment(track, k);
  fragment_samples_t& samples = result.fragment_samples_;
  if(offset != 0 && samples.has_base_media_decode_time())
    samples.rebase(samples.base_media_decode_time_ + offset);
  shift_vod2live_timeline(track.fragment_timeline_, offset);
  return result;
}

sample_table_t backend_file_mp4::load_fragment(output_track_t& track, std::size_t k)
{
  std::vector<uint64_t> const& times = get_times();
  TROV_ASSERT(k + 1 < times.size());
  track.fragment_index_ = k;
  // A loop never ends: its last fragment is followed by the first one of
  // the next pass, which live players must be told about as well.
  track.is_last_fragment_ = !ism_.vod2live && k + 2 == times.size();
  track.is_first_fragment_ = !ism_.vod2live && k == 0;
  fragment_timeline_t& timeline = track.fragment_timeline_;
  // The times below are the track's own, whatever the record said.
  timeline.timescale_ = trak_.mdia_.mdhd_.timescale_;
  // In a loop the last fragment lasts up to the end of its pass.
  bool const padded = ism_.vod2live && k + 2 == times.size();
  uint64_t const end = padded ? loop_ : times[k + 1];
  timeline.add(times[k], end - times[k]);
  if(k + 2 < times.size())
    timeline.add(times[k + 1], times[k + 2] - times[k + 1]);
  else if(ism_.vod2live && times.size() >= 2)
    timeline.add(loop_ + times[0], times[1] - times[0]);

  time_span_t const span(times[k], times[k + 1]);
  sample_table_t result =
    load_track_samples(context_, scanner_, track_id_, url_, span);
  if(padded)
    pad_vod2live_samples(result.fragment_samples_, end);
  // The messages go with the first fragment loaded; none are left after.
  std::vector<emsg_t> emsgs;
  emsgs.swap(emsgs_);
  result.add_emsgs(std::move(emsgs), span);
  return result;
}

// ---------------------------------------------------------------------------
// timespan_backend_mp4

timespan_backend_mp4::timespan_backend_mp4(mp4_process_context_t& context,
                                           url_t const& url, uint32_t track_id)
  : context_(context),
    url_(url),
    track_id_(track_id),
    scanner_(context, open_source(context, url))
{
}

sample_table_t timespan_backend_mp4::samples_in_timespan(time_span_t timespan,
                                                         uint32_t timescale)
{
  uint32_t track_timescale = 0;
  std::shared_ptr<stored_file_index_t const> const index =
    scanner_.find_cached_index();
  std::shared_ptr<stored_file_index_t::track_t const> const cached =
    index != nullptr ? index->find_track(track_id_) : nullptr;
  if(cached != nullptr)
    track_timescale = cached->trak_.mdia_.mdhd_.timescale_;
  else
  {
    unique_buckets_ptr const moov_box = read_moov(scanner_);
    moov_i const moov(moov_box.get());
    trak_i const trak = moov.find_trak(track_id_);
    track_timescale = mdhd_i(*mdia_i(*trak.mdia_).mdhd_).get_timescale();
  }
  timespan = convert_timescale(timespan, timescale, track_timescale);
  return load_track_samples(context_, scanner_, track_id_, url_, timespan);
}

// ---------------------------------------------------------------------------
// Factories

std::unique_ptr<fragment_backend> create_fragment_backend_mp4(
  delivery_request_t delivery, ism_t& ism, url_t const& url, uint32_t track_id,
  mp4_process_context_t& context)
{
  return std::make_unique<backend_file_mp4>(delivery, ism, url, track_id,
                                            context);
}

std::unique_ptr<timespan_backend> create_timespan_backend_mp4(
  mp4_process_context_t& context, url_t const& url, uint32_t track_id)
{
  return std::make_unique<timespan_backend_mp4>(context, url, track_id);
}

} // namespace trov
