/*
 * Holds two independent time helpers. The iterator walks run-length coded sample durations and
 * keeps sample index, run, index inside the run and decode time in step. Forward moves finish with
 * skip_used_runs, so the position rests on a run that still has samples or at the end of the
 * table. The other helper compares times of different timescales and merges half-open spans into a
 * sorted list.
 */
#include "mp4/model/mp4_sample_time.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"

namespace trov {

samples_time_t::const_iterator::const_iterator(samples_time_t const& walker,
                                               uint32_t sample_index,
                                               uint64_t dts)
  : walker_(&walker), sample_index_(sample_index), stts_(walker.runs_, 0),
    dts_(dts)
{
  skip_used_runs();
}

void samples_time_t::const_iterator::skip_used_runs()
{
  // Also passes over runs without samples, which some writers leave in.
  run_t const last = walker_->last();
  while(stts_ != last && stts_sample_index_ == stts_.get_count())
  {
    stts_sample_index_ = 0;
    ++stts_;
  }
}

samples_time_t::const_iterator& samples_time_t::const_iterator::operator++()
{
  ++sample_index_;
  dts_ += stts_.get_delta();
  ++stts_sample_index_;
  skip_used_runs();
  return *this;
}

// Also works from the end position, where the index inside the run is 0: the loop then goes back
// to the last run that has samples.
samples_time_t::const_iterator& samples_time_t::const_iterator::operator--()
{
  --sample_index_;
  // Runs without samples hold no sample to step back to.
  while(stts_sample_index_ == 0)
  {
    --stts_;
    stts_sample_index_ = stts_.get_count();
  }
  --stts_sample_index_;
  dts_ -= stts_.get_delta();
  return *this;
}

void samples_time_t::const_iterator::advance(uint32_t n)
{
  run_t const last = walker_->last();
  // When n exceeds the samples left, the walk stops at the end of the table and the rest of n is
  // ignored.
  while(n != 0 && stts_ != last)
  {
    uint32_t const left = stts_.get_count() - stts_sample_index_;
    uint32_t const take = n < left ? n : left;
    sample_index_ += take;
    stts_sample_index_ += take;
    dts_ += uint64_t(take) * stts_.get_delta();
    n -= take;
    skip_used_runs();
  }
}

samples_time_t::const_iterator
samples_time_t::const_iterator::advance_to_time(uint64_t time) const
{
  const_iterator result(*this);
  result.move_to_time(time);
  return result;
}

void samples_time_t::const_iterator::move_to_time(uint64_t time)
{
  // Whole runs, or the needed part of one, at a time: one multiplication
  // and one division per run.
  run_t const last = walker_->last();
  while(dts_ < time && stts_ != last)
  {
    uint32_t const left = stts_.get_count() - stts_sample_index_;
    uint64_t const delta = stts_.get_delta();
    uint64_t const remaining = time - dts_;
    uint64_t take = left;
    // Rounds up to reach the first sample at or after the time: with delta 1000 and 2500
    // remaining, 3 samples are taken, to 3000. The condition keeps take within left. A run with
    // delta 0 is used up whole, as none of its samples can get nearer to the time.
    if(delta != 0 && uint64_t(left) * delta > remaining)
      take = (remaining + delta - 1) / delta;
    sample_index_ += static_cast<uint32_t>(take);
    stts_sample_index_ += static_cast<uint32_t>(take);
    dts_ += take * delta;
    skip_used_runs();
  }
  TROV_ASSERT(dts_ >= time || stts_ == last);
  TROV_ASSERT(stts_ == last || stts_sample_index_ < stts_.get_count());
}

int compare_scaled_time(scaled_time_t const& a, scaled_time_t const& b)
{
  // Each time is multiplied by the other's timescale, which avoids the rounding of a division. The
  // products can need 96 bits.
  uint128_t const x = mul128(a.time_, b.timescale_);
  uint128_t const y = mul128(b.time_, a.timescale_);
  return x < y ? -1 : (y < x ? 1 : 0);
}

scaled_timespan_t::scaled_timespan_t()
  : start_{0, 1}, end_{UINT64_MAX, 1}
{
}

scaled_timespan_t::scaled_timespan_t(scaled_time_t const& start,
                                     scaled_time_t const& end)
  : start_(start), end_(end)
{
  TROV_ASSERT(start <= end);
}

void insert_scaled_timespan(std::vector<scaled_timespan_t>& list,
                            scaled_timespan_t const& span)
{
  if(span.end_ <= span.start_)
    return;

  auto first = list.begin();
  // The strict comparisons here and in the next test leave a span that merely touches the new one
  // to be merged.
  while(first != list.end() && first->end_ < span.start_)
    ++first;
  if(first == list.end() || span.end_ < first->start_)
  {
    list.insert(first, span);
    return;
  }

  // Ties keep the new span's time and timescale.
  scaled_time_t start = span.start_;
  scaled_time_t end = span.end_;
  if(first->start_ < start)
    start = first->start_;
  auto last = first;
  // The end grows while spans are absorbed: [0, 5) and [8, 12) with [4, 8) added become [0, 12).
  for(; last != list.end() && last->start_ <= end; ++last)
  {
    if(end < last->end_)
      end = last->end_;
  }
  scaled_timespan_t const merged(start, end);
  first = list.erase(first, last);
  list.insert(first, merged);
}

} // namespace trov
