/*
 * Derives the times at which segments may begin and end, then groups them into periods.
 * Construction fills the boundary list and its timescale, either from the samples of loaded tracks
 * or from the index of a stored file. `update_times` then records splice points, so it has to run
 * before `get_periods`, which cuts the list at those points and thins each period to the target
 * duration. The helpers rely on boundary lists being sorted, since they search and intersect them
 * in order.
 */
#include "mp4/load/segmenter.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "mp4/load/fragment_boundaries.h"
#include "mp4/model/subtitle_splice.h"
#include "mp4/scheme_id.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <string>
#include <utility>

namespace trov {

namespace {

// The explicit emptiness test matters because `std::all_of` is true for an empty range, and an
// empty list must not count as subtitle-only.
bool all_exactly_spliceable(sample_tables_t const& tracks)
{
  return !tracks.empty() &&
         std::all_of(tracks.begin(), tracks.end(), [](auto const& table) {
           return exactly_spliceable(table->trak_);
         });
}

uint32_t media_timescale(sample_table_t const& table)
{
  return table.trak_.mdia_.mdhd_.timescale_;
}

time_span_t track_span(fragment_samples_t const& fragment_samples)
{
  TROV_ASSERT(fragment_samples.has_base_media_decode_time());
  return get_fragment_samples_span(fragment_samples);
}

/// The least common multiple, which must fit the 32 bits of a timescale:
/// beyond that the boundaries could not be converted exactly.
uint32_t common_timescale(uint32_t a, uint32_t b)
{
  // Dividing before multiplying keeps the product within 64 bits. For 90000 and 48000 the gcd is
  // 6000, giving 15 * 48000 = 720000. A starting value of 1 simply yields the other timescale.
  uint64_t const lcm = uint64_t(a) / std::gcd(a, b) * b;
  TROV_ASSERT(lcm <= UINT32_MAX && "Tracks have no common 32-bit timescale");
  return static_cast<uint32_t>(lcm);
}

/// The sync-sample boundaries of every mixed-sync track, kept where all of
/// them agree.
segment_times_t aligned_times(mp4_process_context_t const& context,
                              sample_tables_t const& tracks, uint32_t& timescale)
{
  // The common timescale must be final before any list is converted, hence a separate pass. Being
  // a multiple of every mixed-sync track's timescale, it lets times of different tracks be
  // compared for equality.
  for(auto const& table : tracks)
    if(table->is_mixed_sync())
      timescale = common_timescale(timescale, media_timescale(*table));

  std::vector<segment_times_t> lists;
  for(auto const& table : tracks)
  {
    if(!table->is_mixed_sync())
      continue;
    segment_times_t times = get_times(table->fragment_samples_, true);
    TROV_ASSERT(times.size() >= 1);
    uint32_t const from = media_timescale(*table);
    for(std::size_t i = 0; i + 1 < times.size(); ++i)
      times[i] = rescale_time(times[i], timescale, from);
    times.back() = rescale_time_biased(times.back(), timescale, from, from - 1);
    lists.push_back(std::move(times));
  }

  // Needs at least one mixed-sync track, which `convert_timescale` checks before calling. The
  // first pass below intersects this list with itself and so removes nothing.
  segment_times_t result = lists.front();
  if(context.log_level_ >= log_level_info)
    context.log_info("Added " + std::to_string(result.size()) +
                     " media segment boundaries");
  for(segment_times_t const& list : lists)
  {
    segment_times_t kept;
    // Both inputs must be sorted, which `get_times` ensures. {0, 200, 400, 600} and {0, 400, 600}
    // leave {0, 400, 600}.
    std::set_intersection(result.begin(), result.end(), list.begin(),
                          list.end(), std::back_inserter(kept));
    std::size_t const removed = result.size() - kept.size();
    if(removed != 0 && context.log_level_ >= log_level_info)
      context.log_info("Removed " + std::to_string(removed) + " unaligned" +
                       " media segment boundaries");
    result = std::move(kept);
  }
  return result;
}

// Rounds to the nearest second, halves up: at timescale 1000, 1499 gives 1 and 1500 gives 2.
uint64_t round_seconds(uint64_t duration, uint32_t timescale)
{
  return (duration + timescale / 2) / timescale;
}

} // namespace

bool exactly_spliceable(trak_t const& trak)
{
  if(!is_webvtt_or_ttml(trak))
    return false;
  // A non-wvtt track without the no-timing kind fails here instead of returning false, so callers
  // never fall back to sample boundaries for it.
  if(trak.mdia_.minf_.stbl_.stsd_.sample_entries_.front()->fourcc_ !=
     make_fourcc("wvtt"))
    TROV_ASSERT(has_kind(trak, ttml_no_timing));
  return true;
}

segment_times_t get_times(fragment_samples_t const& fragment_samples,
                          bool sync_only)
{
  TROV_ASSERT(fragment_samples.has_base_media_decode_time());
  segment_times_t times;
  uint64_t time = fragment_samples.base_media_decode_time_;
  // Time advances over skipped samples too, so sync samples keep their true position. With base
  // 100 and durations 10, 0, 5, all samples give {100, 110, 115}. Without samples the result is
  // the base time alone, a list that holds no segment.
  for(sample_t const& sample : fragment_samples)
  {
    if((!sync_only || is_sync_sample(sample)) &&
       (times.empty() || times.back() != time))
      times.push_back(time);
    time += sample.duration_;
  }
  if(times.empty() || times.back() != time)
    times.push_back(time);
  return times;
}

segment_times_t convert_timescale(mp4_process_context_t const& context,
                                  sample_tables_t const& tracks,
                                  uint32_t& timescale, bool align,
                                  frac32_t const& target_duration)
{
  segment_times_t result;
  if(align && any_mixed_sync(tracks))
    result = aligned_times(context, tracks, timescale);
  else
  {
    bool const grid = all_exactly_spliceable(tracks) && target_duration.x_ != 0;
    // The first track that yields boundaries decides both the list and `timescale`; the others
    // only affect the end, below.
    for(auto const& table : tracks)
    {
      timescale = media_timescale(*table);
      if(grid)
      {
        time_span_t const span = track_span(table->fragment_samples_);
        result = make_grid_times(span.first, span.second, timescale,
                                 target_duration);
      }
      else
        result = get_times(table->fragment_samples_, false);
      if(!result.empty())
        break;
    }
  }
  // Reached when the aligned tracks share no boundary, or when there is no track to take
  // boundaries from.
  if(result.empty())
    throw exception(TROV_500, "No aligned media segment boundaries found");

  // The last segment reaches the end of the longest track.
  for(auto const& table : tracks)
  {
    uint64_t const end = rescale_time(track_span(table->fragment_samples_).second,
                                      timescale, media_timescale(*table));
    // The last boundary is moved, not followed by a new one, so the final segment stretches and
    // the count stays the same.
    if(end > result.back())
      result.back() = end;
  }
  return result;
}

// With times {0, 10, 20, 30} and a splice at 15, the search finds 20, giving {0, 10, 20} and {20,
// 30}. A point at or before the current start produces no period and is dropped; one past the end
// leaves the rest whole. A single time gives no periods. Both lists must be sorted.
std::vector<segment_times_t> splice_times(
  segment_times_t const& times, std::vector<uint64_t> const& splice_points)
{
  TROV_ASSERT(times.size() >= 1);
  std::vector<segment_times_t> periods;
  std::size_t const last = times.size() - 1;
  std::size_t current = 0;
  auto splice = splice_points.begin();
  while(current != last)
  {
    std::size_t end = last;
    if(splice != splice_points.end())
    {
      uint64_t const point = *splice;
      auto const it = std::lower_bound(times.begin() + current,
                                       times.begin() + last, point);
      end = static_cast<std::size_t>(it - times.begin());
    }
    if(end != current)
      periods.emplace_back(times.begin() + current, times.begin() + end + 1);
    // Every splice point up to the period end is spent, so each pass either
    // moves on or uses up a splice point.
    while(splice != splice_points.end() && *splice <= times[end])
      ++splice;
    current = end;
  }
  return periods;
}

segment_times_t merge_target_duration(segment_times_t const& times,
                                      uint32_t timescale,
                                      frac32_t const& target_duration)
{
  TROV_ASSERT(times.size() >= 1);
  if(times.size() == 1)
    return times;
  TROV_ASSERT(timescale != 0 && target_duration.x_ != 0);

  // At timescale 1000 with a 2 second target, {0, 900, 2100, 3000, 4000, 4400} is first reduced to
  // {0, 2100, 4000, 4400}: 2100 is the first boundary at or after 2000, and 4000 meets its grid
  // point exactly.
  segment_times_t result{times.front()};
  std::size_t const last = times.size() - 1;
  uint64_t k = grid_index_after(times.front(), timescale, target_duration);
  std::size_t i = 0;
  // Each pass moves past at least one boundary: the work follows the
  // boundaries, however fine the grid.
  while(i != last)
  {
    uint64_t const g = grid_point(k, timescale, target_duration);
    while(i != last && times[i] < g)
      ++i;
    if(times[i] != result.back())
      result.push_back(times[i]);
    // Grid points up to the boundary just kept would keep it again: go
    // straight to the first grid point after it.
    k = grid_index_after(times[i], timescale, target_duration);
  }
  if(result.back() != times.back())
    result.push_back(times.back());

  // Measured once, before either join, in rounded seconds. In the example above it is 2; the last
  // segment lasts 400 ticks and joined would last 2300, which also rounds to 2, so 4000 is
  // dropped. Only inner boundaries are erased, so a period keeps its start and end.
  uint64_t longest = 1;
  for(std::size_t j = 1; j < result.size(); ++j)
    longest = std::max(longest, round_seconds(result[j] - result[j - 1], timescale));
  if(result.size() >= 3 && result[1] - result[0] < timescale &&
     round_seconds(result[2] - result[0], timescale) <= longest)
    result.erase(result.begin() + 1);
  // Counted again because the join at the front may have removed a boundary.
  std::size_t const n = result.size();
  if(n >= 3 && result[n - 1] - result[n - 2] < timescale &&
     round_seconds(result[n - 1] - result[n - 3], timescale) <= longest)
    result.erase(result.end() - 2);
  return result;
}

segment_times_t flatten_segment_times(std::vector<segment_times_t> const& periods)
{
  segment_times_t result;
  for(segment_times_t const& period : periods)
  {
    // A later period starts on the boundary that ended the previous one, so that copy is skipped:
    // {0, 10, 20} and {20, 30} become {0, 10, 20, 30}.
    auto first = period.begin();
    if(!result.empty() && first != period.end())
      ++first;
    result.insert(result.end(), first, period.end());
  }
  return result;
}

// Initialisation follows the declaration order in the class. `times_` must stay declared after
// `tracks_` and `timescale_`, because `convert_timescale` reads the former and writes the latter
// through its reference. The parameter `tracks` has been moved from by then.
segmenter_t::segmenter_t(mp4_process_context_t const& context,
                         sample_tables_t tracks, bool align,
                         frac32_t const& target_duration)
  : context_(context),
    tracks_(std::move(tracks)),
    timescale_(1),
    exactly_spliceable_(all_exactly_spliceable(tracks_)),
    times_(convert_timescale(context_, tracks_, timescale_, align,
                             target_duration))
{
}

// `tracks_` stays empty here, which makes `get_periods` skip the cutting of samples.
segmenter_t::segmenter_t(mp4_process_context_t const& context,
                         stored_track_index_t const& index, trak_t const& trak,
                         frac32_t const& target_duration)
  : context_(context),
    timescale_(trak.mdia_.mdhd_.timescale_),
    exactly_spliceable_(is_webvtt_or_ttml(trak))
{
  uint32_t const track_id = trak.tkhd_.track_id_;
  if(exactly_spliceable_ && target_duration.x_ != 0)
    times_ = get_track_grid_times(index, track_id, timescale_, target_duration);
  else
    times_ = get_fragment_times(index, track_id).first;
}

void segmenter_t::update_times(std::vector<uint64_t> splice_points)
{
  std::sort(splice_points.begin(), splice_points.end());
  splice_points.erase(std::unique(splice_points.begin(), splice_points.end()),
                      splice_points.end());
  splice_points_ = std::move(splice_points);
  // Other tracks keep their boundaries; `splice_times` later moves each splice point up to the
  // next one.
  if(!exactly_spliceable_)
    return;
  // A splice point on an existing boundary must not add it twice: the
  // repeat would be a segment of duration 0.
  times_.insert(times_.end(), splice_points_.begin(), splice_points_.end());
  std::sort(times_.begin(), times_.end());
  times_.erase(std::unique(times_.begin(), times_.end()), times_.end());
}

std::vector<segment_times_t> segmenter_t::get_periods(
  frac32_t const& target_duration)
{
  if(exactly_spliceable_ && !tracks_.empty())
  {
    // Samples are cut at all boundaries before merging. Merging only removes boundaries, so each
    // period boundary still matches a cut. The tables are replaced through shared pointers, so
    // other holders see the cut samples.
    for(auto& table : tracks_)
    {
      uint32_t const to = media_timescale(*table);
      segment_times_t times;
      for(uint64_t t : times_)
        times.push_back(rescale_time(t, to, timescale_));
      *table = xfrm_splice_subtitle(std::move(*table), times);
    }
  }
  std::vector<segment_times_t> periods = splice_times(times_, splice_points_);
  // Merging each period on its own keeps the splice boundaries, as the first and last time of a
  // list survive.
  if(target_duration.x_ != 0)
    for(segment_times_t& period : periods)
      period = merge_target_duration(period, timescale_, target_duration);
  return periods;
}

} // namespace trov
