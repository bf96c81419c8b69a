#include "mp4/hds_bootstrap.h"

namespace trov {

namespace {

// The fragments of run i: up to the next run's first segment, one segment
// for the last run. 64-bit, so no product of two 32-bit fields overflows.
uint64_t run_fragments(std::vector<segment_run_entry_t> const& runs,
                       std::size_t i)
{
  uint64_t const segments =
    i + 1 == runs.size()
      ? 1
      : static_cast<uint32_t>(runs[i + 1].first_segment_ - runs[i].first_segment_);
  return segments * runs[i].fragments_per_segment_;
}

bool is_end_of_presentation(fragment_run_entry_t const& entry)
{
  return entry.fragment_duration_ == 0 && entry.discontinuity_indicator_ == 0;
}

} // namespace

trov_result asrt_t::find_segment(uint32_t ordinal, uint32_t& segment) const
{
  if(entries_.empty())
    return TROV_FRAGMENT_NOT_FOUND;
  uint64_t n = ordinal;
  std::size_t i = 0;
  for(; i + 1 < entries_.size(); ++i)
  {
    uint64_t const held = run_fragments(entries_, i);
    if(n < held)
      break;
    n -= held;
  }
  // Only the open-ended last run can be reached without fragments: a run
  // of empty segments holds no ordinal.
  segment_run_entry_t const& run = entries_[i];
  if(run.fragments_per_segment_ == 0)
    return TROV_FRAGMENT_NOT_FOUND;
  uint64_t const found = run.first_segment_ + n / run.fragments_per_segment_;
  if(found > UINT32_MAX)
    return TROV_FRAGMENT_NOT_FOUND;
  segment = static_cast<uint32_t>(found);
  return TROV_OK;
}

uint64_t asrt_t::fragment_count() const
{
  uint64_t count = 0;
  for(std::size_t i = 0; i != entries_.size(); ++i)
    count += run_fragments(entries_, i);
  return count;
}

trov_result afrt_t::find_fragment(uint64_t t, uint32_t& fragment) const
{
  if(entries_.empty() || t < entries_.front().first_fragment_timestamp_)
    return TROV_FRAGMENT_NOT_FOUND;
  std::size_t next = 1;
  while(next != entries_.size() && !is_end_of_presentation(entries_[next]) &&
        entries_[next].first_fragment_timestamp_ <= t)
    ++next;
  fragment_run_entry_t const& run = entries_[next - 1];
  uint64_t found = run.first_fragment_;
  // A fragment of duration d covers [start, start + d): the time at its
  // last tick still belongs to it.
  if(run.fragment_duration_ != 0)
    found += (t - run.first_fragment_timestamp_) / run.fragment_duration_;
  if(found > UINT32_MAX)
    return TROV_FRAGMENT_NOT_FOUND;
  fragment = static_cast<uint32_t>(found);
  return TROV_OK;
}

uint32_t afrt_t::first_fragment() const
{
  return entries_.empty() ? 0 : entries_.front().first_fragment_;
}

void afrt_t::add_fragment(uint32_t first_fragment, uint64_t timestamp,
                          uint32_t duration)
{
  if(!entries_.empty() && entries_.back().fragment_duration_ == duration)
    return;
  fragment_run_entry_t entry;
  entry.first_fragment_ = first_fragment;
  entry.first_fragment_timestamp_ = timestamp;
  entry.fragment_duration_ = duration;
  entries_.push_back(entry);
}

void afrt_t::add_end_of_presentation()
{
  if(!entries_.empty() && entries_.back().fragment_duration_ == 0)
    return;
  entries_.push_back(fragment_run_entry_t());
}

uint64_t abst_t::fragment_count() const
{
  uint64_t count = 0;
  for(asrt_t const& asrt : segment_run_tables_)
    count += asrt.fragment_count();
  return count;
}

} // namespace trov
