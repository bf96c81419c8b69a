#include "input/f4m_timeline.h"

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <string>
#include <vector>

namespace trov {

namespace {

// A bootstrap is outside input: it may claim any number of fragments, but a
// timeline never holds more than this, so no request walks an endless list.
constexpr uint64_t max_bootstrap_fragments = 1048576;

constexpr uint64_t all_ones_fragment_count = 0xFFFFFFFF;

[[noreturn]] void throw_bootstrap_fault(char const* text)
{
  throw exception(TROV_415, text);
}

uint64_t checked_add(uint64_t a, uint64_t b)
{
  uint64_t sum = 0;
  if(__builtin_add_overflow(a, b, &sum))
    throw_bootstrap_fault("bootstrap times past 64 bits");
  return sum;
}

uint64_t checked_mul(uint64_t a, uint64_t b)
{
  uint64_t product = 0;
  if(__builtin_mul_overflow(a, b, &product))
    throw_bootstrap_fault("bootstrap times past 64 bits");
  return product;
}

// The exclusive end fragment number of the presentation.
uint64_t end_fragment_number(abst_t const& abst)
{
  afrt_t const& afrt = abst.fragment_run_tables_.front();
  uint64_t count = abst.fragment_count();
  if(count == all_ones_fragment_count)
    count = afrt.entries_.size();
  return checked_add(count, afrt.first_fragment());
}

bool is_marker(fragment_run_entry_t const& entry)
{
  return entry.fragment_duration_ == 0 && entry.discontinuity_indicator_ == 0;
}

// Where the run of entry `i` ends: at the next entry unless that one is the
// end-of-presentation marker (or there is none), then at `end`.
uint64_t run_end(std::vector<fragment_run_entry_t> const& entries, std::size_t i,
                 uint64_t end)
{
  if(i + 1 == entries.size() || is_marker(entries[i + 1]))
    return end;
  return entries[i + 1].first_fragment_;
}

void log_discontinuity(mp4_process_context_t& context, fragment_timeline_t const& timeline,
                       uint64_t fragment, uint64_t start)
{
  if(!log_enabled(&context, log_level_debug) || timeline.times_.empty())
    return;
  uint64_t const end = timeline.get_end_time();
  if(end == start)
    return;
  context.log_debug("Discontinuity in fragment " + to_decimal_u64(fragment) + ": " +
                    to_decimal_u64(end) + " != " + to_decimal_u64(start));
}

// Fragments [first, first + n) of `duration` from `start` on.
void append_run(fragment_timeline_t& timeline, uint64_t start, uint32_t duration,
                uint64_t n)
{
  if(timeline.size_ + n > max_bootstrap_fragments)
    throw_bootstrap_fault("bootstrap describes too many fragments");
  checked_add(start, checked_mul(n, duration));
  timeline.times_.push_back(fragment_run_t{start, duration, static_cast<uint32_t>(n - 1)});
  timeline.max_duration_ = std::max<uint64_t>(timeline.max_duration_, duration);
  timeline.size_ += static_cast<uint32_t>(n);
}

// The runs of one fragment-run table from fragment `first` on; `limit` (0:
// none) counts down the fragments still wanted.
void add_fragment_runs(mp4_process_context_t& context, afrt_t const& afrt, uint64_t end,
                       fragment_timeline_t& timeline, uint64_t first, uint64_t& limit)
{
  if(afrt.timescale_ != timeline.timescale_)
    throw_bootstrap_fault("afrt timescale differs from the track's");
  std::vector<fragment_run_entry_t> const& entries = afrt.entries_;
  for(std::size_t i = 0; i != entries.size(); ++i)
  {
    fragment_run_entry_t const& entry = entries[i];
    if(entry.fragment_duration_ == 0)
      continue;
    uint64_t const stop = run_end(entries, i, end);
    uint64_t u = entry.first_fragment_;
    uint64_t start = entry.first_fragment_timestamp_;
    if(first >= stop)
      continue;
    if(first >= u)
    {
      start = checked_add(start, checked_mul(first - u, entry.fragment_duration_));
      u = first;
    }
    if(stop <= u)
      continue;
    uint64_t n = stop - u;
    if(limit != 0)
      n = std::min(n, limit);
    log_discontinuity(context, timeline, u, start);
    append_run(timeline, start, entry.fragment_duration_, n);
    if(limit != 0)
    {
      limit -= n;
      if(limit == 0)
        return;
    }
  }
}

} // namespace

void create_timeline_from_abst(mp4_process_context_t& context, abst_t const& abst,
                               fragment_timeline_t& timeline, uint32_t first,
                               uint32_t limit)
{
  // Fragment numbers start at 1; a request from 0 begins before the first.
  timeline.first_sequence_number_ = first == 0 ? 0 : uint64_t(first) - 1;
  if(abst.fragment_run_tables_.empty())
    return;
  uint64_t const end = end_fragment_number(abst);
  uint64_t wanted = limit;
  for(afrt_t const& afrt : abst.fragment_run_tables_)
  {
    add_fragment_runs(context, afrt, end, timeline, first, wanted);
    // A limit reached in one table ends the timeline: the tables after it
    // describe later fragments than those asked for.
    if(limit != 0 && wanted == 0)
      return;
  }
}

} // namespace trov
