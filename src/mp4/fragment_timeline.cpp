/*
 * Stores fragments as runs of equal duration and trims, rescales and measures them without listing
 * each one in memory. Fragments enter through add, which extends the last run or opens a new one;
 * the removal methods shorten or drop runs and keep size_ equal to the sum of repeat_ + 1. The
 * list-level methods pick the timeline at one end and trim it through those same methods. Code
 * that edits times_ directly has to keep size_ in step itself.
 */
#include "mp4/fragment_timeline.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_types.h"

#include <algorithm>

namespace trov {

bool operator==(fragment_run_t const& a, fragment_run_t const& b)
{
  return a.t_ == b.t_ && a.d_ == b.d_ && a.repeat_ == b.repeat_;
}

fragment_timeline_t::fragment_timeline_t(std::vector<uint64_t> const& times,
                                         uint32_t timescale)
  : timescale_(timescale)
{
  TROV_ASSERT(!times.empty());
  // Times 0, 10, 20, 35 become the runs {0, 10, repeat 1} and {20, 15, repeat 0}. The times must
  // ascend, because the difference is unsigned.
  for(std::size_t i = 1; i < times.size(); ++i)
    add(times[i - 1], times[i] - times[i - 1]);
}

void fragment_timeline_t::add(uint64_t t, uint64_t d)
{
  if(!times_.empty() && times_.back().d_ == d && times_.back().end() == t)
    ++times_.back().repeat_;
  else
  {
    times_.push_back(fragment_run_t{t, d, 0});
    // Updated when a run opens, as extending one adds no new duration. Removal does not lower it,
    // so after trimming it is an upper bound.
    max_duration_ = std::max(max_duration_, d);
  }
  ++size_;
}

uint64_t fragment_timeline_t::get_start_time() const
{
  TROV_ASSERT(!times_.empty());
  return times_.front().t_;
}

uint64_t fragment_timeline_t::get_end_time() const
{
  TROV_ASSERT(!times_.empty());
  return times_.back().end();
}

uint64_t fragment_timeline_t::get_last_start_time() const
{
  TROV_ASSERT(!times_.empty());
  // A run {100, 10, repeat 2} has its last start at 120 and its end at 130.
  return times_.back().t_ + uint64_t(times_.back().repeat_) * times_.back().d_;
}

bool fragment_timeline_t::is_fixed_duration() const
{
  return times_.size() <= 1 ||
         (times_.size() == 2 && times_.back().repeat_ == 0);
}

void fragment_timeline_t::rescale(uint32_t timescale)
{
  if(timescale == timescale_)
    return;
  // Runs can split or merge, so the result is rebuilt through add, which also recomputes size_ and
  // max_duration_. Other fields are copied by hand; a new one must be added here or it falls back
  // to its default.
  fragment_timeline_t result;
  result.timescale_ = timescale;
  result.first_sequence_number_ = first_sequence_number_;
  result.live_anchor_ = live_anchor_;
  result.new_encoder_ = new_encoder_;
  uint32_t const from = timescale_;
  // UINT64_MAX means unknown and must not be scaled into an ordinary time.
  result.session_start_ = session_start_ == UINT64_MAX
                            ? UINT64_MAX
                            : rescale_time(session_start_, timescale, from);
  result.first_session_ = first_session_;
  // Start and end are converted from absolute times so that rounding never
  // accumulates along a run.
  for_each_fragment(*this, [&](uint64_t s, uint64_t d) {
    // Three fragments of duration 1 at timescale 3 get the boundaries 0, 3, 6, 10 at timescale 10,
    // so durations 3, 3, 4. Neighbours still touch, as a shared boundary converts to the same
    // value.
    uint64_t const ns = rescale_time(s, timescale, from);
    uint64_t const ne = rescale_time(s + d, timescale, from);
    result.add(ns, ne - ns);
  });
  *this = std::move(result);
}

std::vector<uint64_t> fragment_timeline_t::get_boundaries() const
{
  std::vector<uint64_t> result;
  auto push = [&result](uint64_t t) {
    // Comparing with the last entry alone is enough while the fragments are in time order.
    if(result.empty() || result.back() != t)
      result.push_back(t);
  };
  for_each_fragment(*this, [&](uint64_t s, uint64_t d) {
    push(s);
    push(s + d);
  });
  if(result.empty())
    result.push_back(0);
  return result;
}

void fragment_timeline_t::remove_front(uint64_t n)
{
  auto it = times_.begin();
  uint64_t removed = 0;
  for(; it != times_.end() && n != 0; ++it)
  {
    uint64_t const count = uint64_t(it->repeat_) + 1;
    // A run that is used up exactly goes as a whole, since repeat_ cannot express zero fragments.
    // Removing 2 from {0, 10, repeat 4} leaves {20, 10, repeat 2}.
    if(count > n)
    {
      it->t_ += n * it->d_;
      it->repeat_ -= static_cast<uint32_t>(n);
      removed += n;
      break;
    }
    n -= count;
    removed += count;
  }
  // After a partial cut `it` still points at the shortened run, which the erase therefore spares.
  times_.erase(times_.begin(), it);
  size_ -= static_cast<uint32_t>(removed);
  first_sequence_number_ += removed;
}

void fragment_timeline_t::remove_back(uint64_t n)
{
  while(!times_.empty() && n != 0)
  {
    fragment_run_t& run = times_.back();
    uint64_t const count = uint64_t(run.repeat_) + 1;
    if(count > n)
    {
      run.repeat_ -= static_cast<uint32_t>(n);
      size_ -= static_cast<uint32_t>(n);
      return;
    }
    n -= count;
    size_ -= static_cast<uint32_t>(count);
    times_.pop_back();
  }
}

void fragment_timelines_t::rescale(uint32_t timescale)
{
  for(fragment_timeline_t& timeline : timelines_)
    timeline.rescale(timescale);
}

uint64_t fragment_timelines_t::get_duration() const
{
  bool found = false;
  uint64_t start = 0;
  uint64_t end = 0;
  for(fragment_timeline_t const& timeline : timelines_)
  {
    if(timeline.empty())
      continue;
    uint64_t const s = timeline.get_start_time();
    uint64_t const e = timeline.get_end_time();
    // Times are compared as they stand, so the timelines need a common timescale.
    start = found ? std::min(start, s) : s;
    end = found ? std::max(end, e) : e;
    found = true;
  }
  return found ? end - start : 0;
}

void fragment_timelines_t::clamp_begin(uint64_t time)
{
  // A lone empty timeline is kept; the search below would skip it and the erase would drop it.
  if(timelines_.size() == 1 && timelines_.front().empty())
    return;
  auto first = std::find_if(timelines_.begin(), timelines_.end(),
                            [time](fragment_timeline_t const& timeline) {
                              return !timeline.empty() &&
                                     timeline.get_end_time() >= time;
                            });
  timelines_.erase(timelines_.begin(), first);
  if(timelines_.empty())
    return;

  fragment_timeline_t& timeline = timelines_.front();
  uint64_t count = 0;
  bool found = false;
  for(fragment_run_t const& run : timeline.times_)
  {
    if(run.end() <= time)
    {
      count += uint64_t(run.repeat_) + 1;
      continue;
    }
    // The first fragment of the run that ends after `time`; d_ is not 0
    // here, as a run of empty fragments ends at its start.
    uint64_t const ended = time < run.t_ + run.d_ ? 0 : (time - run.t_) / run.d_;
    // For {0, 10, repeat 4} and time 25 two fragments have ended and [20, 30) stays. A time before
    // the run gives 0, which also keeps the unsigned subtraction from wrapping.
    count += ended;
    found = true;
    break;
  }
  if(found)
    timeline.remove_front(count);
}

void fragment_timelines_t::clamp_end(uint64_t end)
{
  // With a last fragment [40, 50), an `end` of 45 drops it and leaves 40, while 35 would then fail
  // the assertion below.
  if(!timelines_.empty() && !timelines_.back().empty() &&
     timelines_.back().get_end_time() > end)
  {
    remove_end();
  }
  // At most one fragment is dropped: an `end` inside an earlier fragment is
  // the caller's mistake.
  if(!timelines_.empty() && !timelines_.back().empty())
    TROV_ASSERT(timelines_.back().get_end_time() <= end);
}

void fragment_timelines_t::remove_end()
{
  TROV_ASSERT(!timelines_.empty());
  TROV_ASSERT(!timelines_.back().empty());
  // Dropping the whole timeline avoids leaving an empty one behind, but the list itself may become
  // empty, so callers must test again.
  if(timelines_.back().size() == 1)
    timelines_.pop_back();
  else
    timelines_.back().remove_back(1);
}

void fragment_timelines_t::remove_incomplete_end(uint32_t fragment_duration_x,
                                                 uint32_t fragment_duration_y,
                                                 uint32_t timescale)
{
  if(timelines_.empty() || timelines_.back().empty())
    return;
  fragment_timeline_t const& last = timelines_.back();
  uint64_t const e = last.times_.back().end();
  uint64_t const slot = last.first_sequence_number_ + last.size() - 1;
  frac32_t const duration(fragment_duration_x, fragment_duration_y);
  // With 2-second slots, first number 5 and three fragments, the last has slot 7, from 14 to 16
  // seconds. An end at 16 falls in slot 8 and is complete; an end at 15 is still in slot 7, so the
  // fragment goes.
  if(time_to_sequence(frac64_t(e, timescale), duration) <= slot)
    remove_end();
}

} // namespace trov
