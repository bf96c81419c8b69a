/*
 * Fills sample tables and fragment records one sample, chunk or entry at a time and picks a
 * compact form on the way: equal neighbours share a run, equal sizes stay one constant, and a
 * track of sync samples keeps no list. The add functions of the sample tables look only at the
 * last entry and a few running values, so calls must come in final sample order.
 * ctts_t::normalize, traf_update and moov_t::use_co64_if_needed instead rewrite records that are
 * already filled. merge_interval stands apart and keeps a list of ranges sorted and disjoint.
 */
#include "mp4/model/mp4_record_builders.h"

#include "core/mp4_exception.h"
#include "mp4/model/mp4_movie.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_records_protection.h"

#include <algorithm>

namespace trov {

// ---------------------------------------------------------------------------
// Sample tables

void stts_t::add_sample(uint32_t duration)
{
  if(!entries_.empty() && entries_.back().sample_delta_ == duration)
    ++entries_.back().sample_count_;
  else
    entries_.push_back(entry_t{1, duration});
}

// Extends the last run or opens a new one. The first negative offset raises version 0 to 1,
// because a version 0 box holds unsigned offsets, and min_offset_ keeps the lowest one for
// normalize. A repeated offset can return early, as it was taken into account when its run was
// opened.
void ctts_t::add_sample(int32_t offset)
{
  if(!entries_.empty() && entries_.back().sample_offset_ == offset)
  {
    ++entries_.back().sample_count_;
    return;
  }
  if(offset < 0)
  {
    if(version_ == 0)
      version_ = 1;
    min_offset_ = std::min<int64_t>(min_offset_, offset);
  }
  entries_.push_back(entry_t{1, offset});
}

// Moves all offsets up by the lowest one so that the box can return to version 0: offsets 0, -2, 4
// become 2, 0, 6. The distances between composition times stay the same. A second call does
// nothing, since the version is then 0.
void ctts_t::normalize()
{
  if(version_ == 0)
    return;
  for(entry_t& entry : entries_)
    entry.sample_offset_ = static_cast<int32_t>(entry.sample_offset_ - min_offset_);
  version_ = 0;
  min_offset_ = 0;
}

// Sizes 100, 100, 80 first give the constant 100, then, at the third sample, the explicit entries
// 100, 100, 80 with sample_size_ 0.
void stsz_t::add_sample(uint32_t size)
{
  if(sample_count_ == 0)
    sample_size_ = size;
  else if(entries_.empty() && size != sample_size_)
  {
    entries_.assign(sample_count_, sample_size_);
    sample_size_ = 0;
  }
  if(!entries_.empty())
    entries_.push_back(size);
  ++sample_count_;
}

void stss_t::add_sample(uint32_t sample_flags)
{
  // Bit 0x10000 marks a non-sync sample, so a clear bit means sync.
  bool const sync = (sample_flags & 0x10000) == 0;
  if(!sync && all_sync_)
  {
    // Until now all_sync_ stood for the whole list. The first non-sync sample forces the earlier
    // samples to be written out as 0-based indexes; it is not listed itself.
    entries_.clear();
    for(uint32_t i = 0; i != sample_count_; ++i)
      entries_.push_back(i);
    all_sync_ = false;
  }
  else if(sync && !all_sync_)
    entries_.push_back(sample_count_);
  ++sample_count_;
}

uint32_t stsc_t::add_chunk(uint32_t first_chunk, uint32_t samples_per_chunk,
                           uint32_t sample_description_index)
{
  // An stsc entry holds until the next entry's first chunk, so a chunk like the one before needs
  // no entry and its first_chunk is not stored.
  if(entries_.empty() || entries_.back().samples_per_chunk_ != samples_per_chunk ||
     entries_.back().sample_description_index_ != sample_description_index)
  {
    entries_.push_back(entry_t{first_chunk, samples_per_chunk, sample_description_index});
  }
  return first_chunk;
}

bool moov_t::use_co64_if_needed(uint64_t shift)
{
  uint32_t const co64 = make_fourcc("co64");
  bool const needed = std::any_of(traks_.begin(), traks_.end(), [&](trak_t const& trak) {
    auto const& offsets = trak.mdia_.minf_.stbl_.stco_.offsets_;
    return std::any_of(offsets.begin(), offsets.end(), [&](uint64_t offset) {
      // Offset 0xFFFFFFF0 with shift 0x10 gives exactly 2^32, the first value a 32-bit stco entry
      // cannot hold.
      return offset + shift >= (uint64_t(1) << 32);
    });
  });
  if(!needed)
    return false;
  bool changed = false;
  for(trak_t& trak : traks_)
  {
    stco_t& stco = trak.mdia_.minf_.stbl_.stco_;
    changed = changed || stco.type_ != co64;
    stco.type_ = co64;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// Fragments

uint64_t trun_t::get_data_size() const
{
  uint64_t sum = 0;
  for(sample_t const& sample : samples_)
    sum += sample.size_;
  return sum;
}

// A run without the duration flag counts with the tfhd default, so the sum is the same before and
// after traf_update moves a shared duration there.
uint64_t traf_t::get_duration() const
{
  uint64_t sum = 0;
  for(trun_t const& trun : truns_)
  {
    if(trun.flags_ & trun_sample_duration_present)
    {
      for(trun_t::sample_t const& sample : trun.samples_)
        sum += sample.duration_;
    }
    else
      sum += uint64_t(tfhd_.default_sample_duration_) * trun.samples_.size();
  }
  return sum;
}

namespace {

constexpr uint32_t TFHD_SAMPLE_DESCRIPTION_INDEX = tfhd_sample_description_index_present;

template<typename Field>
bool all_samples_equal(traf_t const& traf, Field field, uint32_t value)
{
  return std::all_of(traf.truns_.begin(), traf.truns_.end(), [&](trun_t const& trun) {
    return std::all_of(trun.samples_.begin(), trun.samples_.end(),
                       [&](trun_t::sample_t const& s) { return field(s) == value; });
  });
}

void clear_run_flag(traf_t& traf, uint32_t flag)
{
  for(trun_t& trun : traf.truns_)
    trun.flags_ &= ~flag;
}

} // namespace

void traf_update(traf_t& traf)
{
  tfhd_t& tfhd = traf.tfhd_;
  TROV_ASSERT(tfhd.flags_ & TFHD_SAMPLE_DESCRIPTION_INDEX);

  // Flattened so that the first two samples are found even when they lie in different runs or
  // behind empty ones.
  std::vector<trun_t::sample_t const*> samples;
  for(trun_t const& trun : traf.truns_)
    for(trun_t::sample_t const& sample : trun.samples_)
      samples.push_back(&sample);

  if(samples.empty())
  {
    tfhd.default_sample_duration_ = 0;
    tfhd.flags_ |= tfhd_duration_is_empty | tfhd_default_sample_duration_present;
    return;
  }
  // A lone sample has nothing to share, and the flags step below reads samples[1].
  if(samples.size() == 1)
    return;

  uint32_t const duration = samples[0]->duration_;
  if(all_samples_equal(traf, [](trun_t::sample_t const& s) { return s.duration_; }, duration))
  {
    tfhd.default_sample_duration_ = duration;
    tfhd.flags_ |= tfhd_default_sample_duration_present;
    clear_run_flag(traf, trun_sample_duration_present);
  }

  uint32_t const size = samples[0]->size_;
  if(all_samples_equal(traf, [](trun_t::sample_t const& s) { return s.size_; }, size))
  {
    tfhd.default_sample_size_ = size;
    tfhd.flags_ |= tfhd_default_sample_size_present;
    clear_run_flag(traf, trun_sample_size_present);
  }

  // The second sample is the likeliest to show the flags of the ordinary
  // (non-leading) samples; a run's own first sample may differ.
  uint32_t const flags = samples[1]->flags_;
  bool promoted = false;
  // Flags are judged run by run, unlike duration and size. A run with flags A, B, B, B qualifies:
  // B becomes the default and A goes to first_sample_flags_. A run that does not qualify keeps its
  // per-sample flags, which override the default.
  for(trun_t& trun : traf.truns_)
  {
    if(trun.samples_.empty())
      continue;
    bool const rest_equal =
      std::all_of(trun.samples_.begin() + 1, trun.samples_.end(),
                  [&](trun_t::sample_t const& s) { return s.flags_ == flags; });
    if(!rest_equal)
      continue;
    trun.flags_ &= ~trun_sample_flags_present;
    if(trun.samples_.front().flags_ != flags)
    {
      trun.flags_ |= trun_first_sample_flags_present;
      trun.first_sample_flags_ = trun.samples_.front().flags_;
    }
    promoted = true;
  }
  if(promoted)
  {
    tfhd.default_sample_flags_ = flags;
    tfhd.flags_ |= tfhd_default_sample_flags_present;
  }
}

// Clear counts are 16 bits wide, so a longer clear range spills into entries without protected
// bytes. On an empty list, 70000 clear and 16 protected bytes give {65535, 0} and {4465, 16}.
void senc_t::sample_t::add_subsample(uint32_t clear_bytes, uint32_t protected_bytes)
{
  if(!subsamples_.empty() && subsamples_.back().protected_bytes_ == 0)
  {
    // The last entry still ends in clear data, so new clear bytes fill it up before another entry
    // is opened.
    uint32_t const room = 65535u - subsamples_.back().clear_bytes_;
    uint32_t const n = std::min(room, clear_bytes);
    subsamples_.back().clear_bytes_ = static_cast<uint16_t>(subsamples_.back().clear_bytes_ + n);
    clear_bytes -= n;
  }
  while(clear_bytes != 0)
  {
    uint32_t const n = std::min<uint32_t>(clear_bytes, 65535u);
    subsamples_.push_back(subsample_t{static_cast<uint16_t>(n), 0});
    clear_bytes -= n;
  }
  if(protected_bytes != 0)
  {
    // The last entry is either the one just filled or, with no clear bytes in between, one whose
    // protected range simply continues.
    if(subsamples_.empty())
      subsamples_.push_back(subsample_t{0, protected_bytes});
    else
      subsamples_.back().protected_bytes_ += protected_bytes;
  }
}

namespace {

// The box stores the 0-based number plus one, so that is what must fit.
uint32_t number_size(uint32_t number)
{
  // Number 254 is stored as 255 and fits one byte; 255 is stored as 256 and takes two.
  uint64_t const stored = uint64_t(number) + 1;
  return stored <= 0xFF ? 1 : stored <= 0xFFFF ? 2 : stored <= 0xFFFFFF ? 3 : 4;
}

} // namespace

// Keeps tfras_ sorted by track ID, which the binary search relies on, and opens a table at a new
// track's place. Entries stay in call order. The field sizes only grow, so one large number widens
// that field for the whole table.
void mfra_t::add_entry(uint32_t track_id, tfra_t::entry_t const& entry)
{
  auto it = std::lower_bound(tfras_.begin(), tfras_.end(), track_id,
                             [](tfra_t const& t, uint32_t id) { return t.track_id_ < id; });
  if(it == tfras_.end() || it->track_id_ != track_id)
    it = tfras_.insert(it, tfra_t(track_id));
  it->entries_.push_back(entry);
  it->traf_number_size_ = std::max(it->traf_number_size_, number_size(entry.traf_number_));
  it->trun_number_size_ = std::max(it->trun_number_size_, number_size(entry.trun_number_));
  it->sample_number_size_ =
    std::max(it->sample_number_size_, number_size(entry.sample_number_));
}

// ---------------------------------------------------------------------------
// Ordered lists

void merge_interval(std::vector<interval_t>& intervals, interval_t interval)
{
  if(interval.first >= interval.second)
    return;
  // The first interval that ends at or after the new start overlaps or
  // touches it, or lies wholly after it.
  auto first = std::lower_bound(intervals.begin(), intervals.end(), interval.first,
                                [](interval_t const& i, uint64_t t) { return i.second < t; });
  // Absorbs intervals as long as they start at or before the new end: [0, 10) and [20, 30) with
  // [10, 20) added become [0, 30).
  auto last = first;
  while(last != intervals.end() && last->first <= interval.second)
  {
    interval.first = std::min(interval.first, last->first);
    interval.second = std::max(interval.second, last->second);
    ++last;
  }
  // erase returns the place behind the removed range, where the merged interval keeps the list
  // sorted. With nothing to join the range is empty and this is a plain insert.
  first = intervals.erase(first, last);
  intervals.insert(first, interval);
}

} // namespace trov
