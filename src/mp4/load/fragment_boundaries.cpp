/*
 * Works out where a track's fragments start and where the track ends, from whichever source the
 * file offers, and looks up single fragments in the resulting list. get_fragment_start_times and
 * get_track_span try the sources in the same order: for fragmented files the mfra, then the sidx,
 * then the moofs themselves, and otherwise the sample table in the moov. get_fragment_times joins
 * both into a list of starts closed by the track's end, the form that find and
 * find_by_fragment_time expect. The grid functions ignore stored fragments and cut the same span
 * at multiples of a target duration.
 */
#include "mp4/load/fragment_boundaries.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "mp4/model/sample_table_bounds.h"
#include "mp4/mp4_views_sample_table.h"
#include "mp4/mp4_views_stsd.h"

#include <algorithm>
#include <string>

namespace trov {

namespace {

/// The media timescale of a track and the boxes of its sample table.
struct track_boxes_t
{
  // Members are initialised in the order of their declaration, and each box is opened from the one
  // before, so the declarations must stay in the order mdia_, minf_, stbl_.
  explicit track_boxes_t(trak_i const& trak)
    : mdia_(*trak.mdia_), minf_(*mdia_.minf_), stbl_(*minf_.stbl_)
  {
  }

  mdia_i mdia_;
  minf_i minf_;
  stbl_i stbl_;
};

/// The delay of the track's leading empty edit in its media timescale.
uint64_t initial_delay(moov_i const& moov, trak_i const& trak,
                       uint32_t media_timescale)
{
  if(trak.edts_ == trak.end())
    return 0;
  edts_i const edts(*trak.edts_);
  if(edts.elst_ == edts.end())
    return 0;
  // Edit durations are stored in the movie timescale while samples count in the media timescale,
  // so the conversion needs both.
  uint32_t const movie_timescale = mvhd_i(*moov.mvhd_).timescale();
  return elst_i(*edts.elst_).get_initial_delay(media_timescale, movie_timescale);
}

} // namespace

// The end is the start plus count times delta over the stts entries: with a delay of 500, 3
// samples of 1000 and 2 of 400 give the span 500 to 4300. Without an stts the span is empty.
time_span_t get_track_span_from_moov(moov_i const& moov, trak_i const& trak)
{
  track_boxes_t const boxes(trak);
  uint32_t const timescale = mdhd_i(*boxes.mdia_.mdhd_).get_timescale();
  uint64_t const start = initial_delay(moov, trak, timescale);
  uint64_t end = start;
  checked_sample_count(boxes.stbl_);
  if(boxes.stbl_.stts_ != boxes.stbl_.end())
    for(stts_entry_t const e : stts_i(*boxes.stbl_.stts_).entries())
      end += uint64_t(e.sample_count_) * e.sample_delta_;
  return time_span_t(start, end);
}

// Only the start is stored; the end is found by adding up the subsegment durations. An index
// without entries gives an empty span at its earliest time.
time_span_t get_track_span_from_sidx(sidx_i const& sidx)
{
  uint64_t const start = sidx.get_earliest_presentation_time();
  uint64_t end = start;
  auto it = sidx.begin();
  for(uint32_t i = 0; i != sidx.size(); ++i, ++it)
    end += (*it).subsegment_duration_;
  return time_span_t(start, end);
}

time_span_t get_fragment_samples_span(fragment_samples_t const& fragment_samples)
{
  uint64_t const start = fragment_samples.base_media_decode_time_;
  return time_span_t(start, start + fragment_samples.get_duration());
}

tfra_i find_tfra(mfra_i const& mfra, uint32_t track_id)
{
  auto const it = mfra.find_tfra(track_id);
  if(it == mfra.end())
    throw exception(TROV_MISSING_TFRA,
                    "TrackFragmentRandomAccessBox: " + std::to_string(track_id));
  return tfra_i(*it);
}

// Neighbouring entries with one moof offset are points within the same fragment, and only the
// first gives a time. Offsets 100, 100, 900 with times 0, 50, 90 yield 0 and 90.
std::vector<uint64_t> get_tfra_times(tfra_i const& tfra)
{
  std::vector<uint64_t> times;
  bool first = true;
  uint64_t offset = 0;
  for(auto it = tfra.begin(); it != tfra.end(); ++it)
  {
    tfra_t::entry_t const entry = *it;
    // The flag lets the first entry through even if its offset is 0, the value the comparison
    // starts from.
    if(first || entry.moof_offset_ != offset)
      times.push_back(entry.time_);
    first = false;
    offset = entry.moof_offset_;
  }
  return times;
}

// First picks the wanted sample numbers, then turns them into times in a single walk over the
// stts. Times include the leading edit delay, as in get_track_span_from_moov. No samples or no
// stts gives an empty list.
std::vector<uint64_t> get_sync_sample_times(moov_i const& moov,
                                            trak_i const& trak)
{
  track_boxes_t const boxes(trak);
  stbl_i const& stbl = boxes.stbl_;
  uint32_t const timescale = mdhd_i(*boxes.mdia_.mdhd_).get_timescale();
  uint64_t const delay = initial_delay(moov, trak, timescale);

  uint32_t const sample_count = checked_sample_count(stbl);
  std::vector<uint32_t> wanted; // 0-based sample numbers, ascending
  if(stbl.stss_ != stbl.end())
  {
    stss_i const stss(*stbl.stss_);
    wanted.push_back(0);
    auto const entries = stss.entries();
    // The first entry is not read: the first fragment always starts at the
    // first sample. Entries that do not move forward would make boundaries
    // go back in time and are passed over, as are numbers past the samples.
    for(uint32_t i = 1; i < entries.size(); ++i)
    {
      uint32_t const n = entries[i];
      // Numbers in stss are 1-based, and testing for 0 first keeps n - 1 from wrapping. With 60
      // samples, the entries 1, 31, 31, 61 leave 0 and 30.
      if(n != 0 && n - 1 > wanted.back() && n - 1 < sample_count)
        wanted.push_back(n - 1);
    }
  }

  std::vector<uint64_t> times;
  if(stbl.stts_ == stbl.end() || sample_count == 0)
    return times;
  std::size_t next = 0;
  uint64_t time = delay;
  uint32_t sample = 0;
  // A track without an stss has nothing but sync samples, so each sample starts a boundary.
  bool const all = stbl.stss_ == stbl.end();
  for(stts_entry_t const e : stts_i(*stbl.stts_).entries())
  {
    // The stts may describe more samples than the track has, so the walk is bounded by the sample
    // count as well as by the entry.
    for(uint32_t i = 0; i != e.sample_count_ && sample != sample_count;
        ++i, ++sample, time += e.sample_delta_)
    {
      if(all)
        times.push_back(time);
      else if(next != wanted.size() && wanted[next] == sample)
      {
        times.push_back(time);
        ++next;
      }
    }
    // Ends the outer loop once nothing more can be added, which spares the rest of a long table.
    if(sample == sample_count || (!all && next == wanted.size()))
      break;
  }
  return times;
}

std::vector<uint64_t> get_sidx_times(sidx_i const& sidx)
{
  std::vector<uint64_t> times;
  times.reserve(sidx.size());
  auto it = sidx.begin();
  for(uint32_t i = 0; i != sidx.size(); ++i, ++it)
    times.push_back((*it).presentation_time_);
  return times;
}

// Returns a span, not just a length: from the first entry's time to the end of the fragment named
// by the last entry. An empty tfra gives 0 to 0.
time_span_t get_fragment_duration(stored_track_index_t const& index,
                                  tfra_i const& tfra)
{
  if(tfra.size() == 0)
    return time_span_t(0, 0);
  uint64_t const start = (*tfra.begin()).time_;
  // The first entry of the last run of entries that share one moof.
  auto last = tfra.end();
  // Stepping back from the end is valid because the empty table has already returned.
  --last;
  uint64_t const offset = (*last).moof_offset_;
  // The moof's duration counts from the fragment's start, so it must be added to the first entry
  // of that moof. If entries at 1800 and 2250 share a moof of 900, the end is 2700; the later
  // entry would give 3150.
  while(last != tfra.begin())
  {
    auto previous = last;
    --previous;
    if((*previous).moof_offset_ != offset)
      break;
    last = previous;
  }
  box_reader::box_t const box = index.box_at_(offset);
  TROV_PARSE_ASSERT(box.type() == make_fourcc("moof") && "Invalid tfra box: no moof at its offset");
  uint64_t const duration =
    index.moov_->get_fragment_duration(moof_i(box), tfra.get_track_id());
  return time_span_t(start, (*last).time_ + duration);
}

// Gives the start of each fragment that has samples of the track, then one closing end time; a
// list that is not empty therefore has at least two values. Callers depend on this: get_track_span
// takes front and back, get_fragment_start_times removes the last.
std::vector<uint64_t> get_moof_times(stored_track_index_t const& index, uint32_t track_id)
{
  std::vector<uint64_t> times;
  uint64_t end = 0;
  for(uint64_t const offset : index.moof_offsets_)
  {
    moof_i const moof(index.box_at_(offset));
    bool has_track = false;
    // Without a tfdt the fragment follows directly on the previous one.
    uint64_t start = end;
    for(auto it = moof.traf_; it != moof.end(); ++it)
    {
      if((*it).type() != make_fourcc("traf"))
        continue;
      traf_i const traf(*it);
      if(tfhd_i(*traf.tfhd_).get_track_id() != track_id)
        continue;
      // Only the track's first traf in a moof sets the start. A decode time before the previous
      // end is raised to it, so fragments never overlap: after an end of 2000, 1900 becomes 2000,
      // while 2500 stays and leaves a gap.
      if(!has_track && traf.tfdt_ != traf.end())
        start = std::max(end, tfdt_i(*traf.tfdt_).get_base_media_decode_time());
      has_track = true;
    }
    if(!has_track)
      continue;
    uint64_t const duration = index.moov_->get_fragment_duration(moof, track_id);
    // A fragment without duration adds no boundary and leaves the running end alone.
    if(duration == 0)
      continue;
    if(times.empty() || times.back() != start)
      times.push_back(start);
    end = start + duration;
  }
  if(!times.empty())
    times.push_back(end);
  return times;
}

// If the moofs hold nothing for the track, the sample table in the moov decides, just as in
// get_fragment_start_times. The two must keep the same order of sources, or get_fragment_times
// would close one source's starts with another's end.
time_span_t get_track_span(stored_track_index_t const& index, uint32_t track_id)
{
  trak_i const trak = index.moov_->find_trak(track_id);
  if(index.is_fragmented() && index.mfra_ != nullptr)
    return get_fragment_duration(index, find_tfra(*index.mfra_, track_id));
  if(index.is_fragmented() && index.sidx_ != nullptr)
    return get_track_span_from_sidx(*index.sidx_);
  if(index.is_fragmented() && !index.moof_offsets_.empty())
  {
    std::vector<uint64_t> const times = get_moof_times(index, track_id);
    if(!times.empty())
      return time_span_t(times.front(), times.back());
  }
  return get_track_span_from_moov(*index.moov_, trak);
}

std::vector<uint64_t> get_fragment_start_times(stored_track_index_t const& index,
                                               uint32_t track_id)
{
  trak_i const trak = index.moov_->find_trak(track_id);
  if(!index.is_fragmented())
    return get_sync_sample_times(*index.moov_, trak);
  if(index.mfra_ != nullptr)
    return get_tfra_times(find_tfra(*index.mfra_, track_id));
  if(index.sidx_ != nullptr)
    return get_sidx_times(*index.sidx_);
  std::vector<uint64_t> times = get_moof_times(index, track_id);
  if(times.empty())
    return get_sync_sample_times(*index.moov_, trak);
  // The closing end is not a start; get_fragment_times adds the end of the span itself.
  times.pop_back();
  return times;
}

std::pair<std::vector<uint64_t>, uint32_t> get_fragment_times(
  stored_track_index_t const& index, uint32_t track_id)
{
  trak_i const trak = index.moov_->find_trak(track_id);
  std::vector<uint64_t> times = get_fragment_start_times(index, track_id);
  times.push_back(get_track_span(index, track_id).second);
  // Times from an index box (tfra, sidx) are the file's word, and a list
  // that runs backwards would make spans that end before they start.
  if(!std::is_sorted(times.begin(), times.end()))
    throw exception(TROV_415, "Invalid fragment index: fragment times of track " +
                                std::to_string(track_id) + " out of order");
  mdia_i const mdia(*trak.mdia_);
  return {std::move(times), mdhd_i(*mdia.mdhd_).get_timescale()};
}

std::vector<uint64_t> get_track_grid_times(stored_track_index_t const& index,
                                           uint32_t track_id, uint32_t timescale,
                                           frac32_t const& target_duration)
{
  time_span_t const span = get_track_span(index, track_id);
  return make_grid_times(span.first, span.second, timescale, target_duration);
}

// Point k is floor(k * x * timescale / y), computed from k each time so that rounding does not
// build up. With 1/3 second at timescale 1000 the points are 0, 333, 666, 1000. A result beyond 64
// bits becomes UINT64_MAX.
uint64_t grid_point(uint64_t k, uint32_t timescale,
                    frac32_t const& target_duration)
{
  using wide = unsigned __int128;
  // Each factor is below 2^64, so the product fits 128 bits.
  wide const point = wide(k) * (uint64_t(target_duration.x_) * timescale) /
                     target_duration.y_;
  return point > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(point);
}

// The smallest k whose grid point lies after `time`, by a division rounded up. For 1/3 second at
// timescale 1000, time 332 gives (999 + 999) / 1000 = 1, whose point is 333, and time 333 gives
// (1002 + 999) / 1000 = 2.
uint64_t grid_index_after(uint64_t time, uint32_t timescale,
                          frac32_t const& target_duration)
{
  TROV_ASSERT(timescale != 0 && target_duration.x_ != 0);
  using wide = unsigned __int128;
  // floor(k * x * timescale / y) > time  <=>  k * x * timescale >= (time + 1) * y
  wide const step = uint64_t(target_duration.x_) * timescale;
  wide const k = ((wide(time) + 1) * target_duration.y_ + step - 1) / step;
  return k > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(k);
}

// The grid is anchored at `start`, and `end` closes the list even when the last piece is short.
// From 500 to 1500 with 1/3 second at timescale 1000 the result is 500, 833, 1166, 1500. If `end`
// is not after `start`, the list is `end` alone.
std::vector<uint64_t> make_grid_times(uint64_t start, uint64_t end,
                                      uint32_t timescale,
                                      frac32_t const& target_duration)
{
  // Either being 0 would repeat the start for ever.
  TROV_ASSERT(timescale != 0 && target_duration.x_ != 0);
  // Counts the points strictly before the end. The - 1 excludes a point that falls exactly on it,
  // which would otherwise appear twice.
  uint64_t const points =
    end > start ? grid_index_after(end - start - 1, timescale, target_duration)
                : 0;
  // Tested before the reserve, so a tiny target duration cannot ask for a huge list.
  if(points > max_grid_times)
    throw exception(TROV_400,
                    "A fragment length of " + std::to_string(target_duration.x_) +
                      "/" + std::to_string(target_duration.y_) +
                      " seconds cuts more than " + std::to_string(max_grid_times) +
                      " fragments");
  std::vector<uint64_t> times;
  times.reserve(static_cast<std::size_t>(points) + 1);
  for(uint64_t k = 0; k != points; ++k)
  {
    uint64_t const t = start + grid_point(k, timescale, target_duration);
    // When a step is shorter than one tick, neighbouring points round down to the same time: 1/30
    // second at timescale 10 gives 0, 0, 0, 1. Repeats would be fragments of no length.
    if(times.empty() || times.back() != t)
      times.push_back(t);
  }
  times.push_back(end);
  return times;
}

// The last value is the end of the track, not a fragment, so {0, 100, 200} answers for n = 0 and 1
// and throws for 2.
uint64_t find(std::vector<uint64_t> const& index, uint64_t n)
{
  TROV_ASSERT(index.size() >= 1);
  if(n < index.size() - 1)
    return index[n];
  throw exception(TROV_FRAGMENT_NOT_FOUND,
                  "Fragment " + std::to_string(n) + " not available");
}

uint64_t find_by_fragment_time(std::vector<uint64_t> const& index,
                               uint64_t time, uint32_t timescale,
                               uint64_t requested_time,
                               uint32_t requested_timescale)
{
  TROV_ASSERT(index.size() >= 1);
  // Leaves the closing end time out of the search, so asking for it is reported as not found.
  auto const last = index.end() - 1;
  auto const it = std::lower_bound(index.begin(), last, time);
  // lower_bound yields the first start at or after `time`, which need not be the one asked for. It
  // is accepted only if, converted to the requester's timescale, it equals the requested number.
  if(it != last &&
     rescale_time(*it, requested_timescale, timescale) == requested_time)
    return *it;
  throw exception(TROV_FRAGMENT_NOT_FOUND,
                  "Fragment t=" + std::to_string(requested_time) +
                    " not available");
}

} // namespace trov
