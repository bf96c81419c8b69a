#include "manifest/splice_points.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"

#include <algorithm>
#include <utility>

namespace trov {

namespace {

struct fragment_t
{
  uint64_t start_;
  uint64_t duration_;
};

std::vector<fragment_t> list_fragments(fragment_timeline_t const& timeline)
{
  std::vector<fragment_t> fragments;
  fragments.reserve(timeline.size());
  for_each_fragment(timeline, [&fragments](uint64_t s, uint64_t d) {
    fragments.push_back(fragment_t{s, d});
  });
  return fragments;
}

/// A timeline of the same timescale and numbering, without fragments.
fragment_timeline_t empty_like(fragment_timeline_t const& timeline)
{
  fragment_timeline_t result;
  result.timescale_ = timeline.timescale_;
  result.first_sequence_number_ = timeline.first_sequence_number_;
  return result;
}

/// The start of slot k of a grid of x/y seconds at `timescale`.
uint64_t grid_time(uint64_t k, uint32_t timescale, frac32_t const& duration)
{
  return rescale_time(k * duration.x_, timescale, duration.y_);
}

uint64_t sequence_of(uint64_t time, uint32_t timescale,
                     frac32_t const& duration)
{
  return time_to_sequence(frac64_t(time, timescale), duration);
}

} // namespace

void align_splice_points(fragment_timeline_t const& fragment_timeline,
                         std::vector<uint64_t>& splice_points, uint32_t step)
{
  if(splice_points.empty())
    return;
  TROV_ASSERT(!fragment_timeline.empty());
  // A zero step would divide by zero when a point lies inside a fragment.
  TROV_ASSERT(step != 0);
  std::vector<fragment_t> const fragments = list_fragments(fragment_timeline);
  std::size_t pos = 0;
  for(uint64_t& point : splice_points)
  {
    while(pos != fragments.size() && fragments[pos].start_ < point)
      ++pos;
    bool const on_start = pos != fragments.size() && fragments[pos].start_ == point;
    if(on_start || pos == 0)
      continue;
    uint64_t const s = fragments[pos - 1].start_;
    point = s + (point - s + step - 1) / step * step;
  }
}

fragment_timeline_t merge_fragment_timelines(
  std::vector<fragment_timeline_t> const& timelines)
{
  if(timelines.empty())
    return fragment_timeline_t();
  fragment_timeline_t result = timelines.front();
  for(std::size_t i = 1; i < timelines.size(); ++i)
    for_each_fragment(timelines[i], [&result](uint64_t s, uint64_t d) {
      result.add(s, d);
    });
  return result;
}

fragment_timeline_t resample_fragment_timeline(
  fragment_timeline_t const& timeline, frac32_t const& fragment_duration)
{
  uint32_t const timescale = timeline.timescale_;
  fragment_timeline_t result;
  result.timescale_ = timescale;
  std::vector<fragment_t> const fragments = list_fragments(timeline);
  if(fragments.empty())
    return result;

  // A fragment goes to the slot that holds its middle, not its start: an
  // encoder cuts its audio at the frame nearest to the video's key frame,
  // a little before or after the grid's line, and a fragment that starts
  // just before the line would otherwise make its slot a fragment longer
  // and the next one a fragment shorter than the grid.
  auto middle = [](fragment_t const& fragment) {
    return fragment.start_ + fragment.duration_ / 2;
  };
  uint64_t c = sequence_of(middle(fragments.front()), timescale, fragment_duration);
  result.first_sequence_number_ = c;
  uint64_t previous_end = fragments.front().start_;
  std::size_t i = 0;
  // A fragment belongs to slot c when its middle lies before slot c + 1 or
  // when the sequence number of its middle says so: the two roundings (the
  // slot start and the sequence number) can disagree by a tick, and the
  // sequence number must then win, or an empty stretch of -1 slots would be
  // added.
  auto in_slot = [&](fragment_t const& fragment) {
    uint64_t const m = middle(fragment);
    return m < grid_time(c + 1, timescale, fragment_duration) ||
           sequence_of(m, timescale, fragment_duration) <= c;
  };
  while(i != fragments.size())
  {
    if(in_slot(fragments[i]))
    {
      uint64_t const start = fragments[i].start_;
      uint64_t end = start + fragments[i].duration_;
      for(++i; i != fragments.size() && in_slot(fragments[i]); ++i)
        end = fragments[i].start_ + fragments[i].duration_;
      result.add(start, end - start);
      previous_end = end;
      ++c;
      continue;
    }
    uint64_t const e = sequence_of(middle(fragments[i]), timescale, fragment_duration);
    // Slots c .. e - 1 hold no fragment: one empty fragment each, at the
    // end of the last fragment.
    result.times_.push_back(
      fragment_run_t{previous_end, 0, static_cast<uint32_t>(e - c - 1)});
    result.size_ += static_cast<uint32_t>(e - c);
    c = e;
  }
  return result;
}

fragment_timeline_t split_fragment_timeline(
  fragment_timeline_t const& timeline,
  std::vector<uint64_t> const& splice_points)
{
  fragment_timeline_t result = empty_like(timeline);
  if(timeline.empty())
    return result;

  std::vector<uint64_t> const boundaries = timeline.get_boundaries();
  std::vector<std::pair<uint64_t, uint64_t>> replacements;
  uint64_t const eight_seconds = uint64_t(8) * timeline.timescale_;
  bool drop_first = false;
  bool drop_last = false;
  for(uint64_t const g : splice_points)
  {
    auto const it = std::lower_bound(boundaries.begin(), boundaries.end(), g);
    if(it == boundaries.end())
    {
      drop_last = g - boundaries.back() < eight_seconds;
      break;
    }
    if(*it == g)
      continue;
    if(it == boundaries.begin())
    {
      if(*it - g < eight_seconds)
        drop_first = true;
      continue;
    }
    uint64_t const l = *(it - 1);
    uint64_t const h = *it;
    uint64_t const half = (h - l) / 2;
    replacements.emplace_back(g < l + half ? l : h, g);
  }

  auto replaced = [&replacements](uint64_t t) {
    // The last replacement of a boundary wins.
    for(auto it = replacements.rbegin(); it != replacements.rend(); ++it)
      if(it->first == t)
        return it->second;
    return t;
  };
  std::vector<fragment_t> const fragments = list_fragments(timeline);
  std::size_t first = 0;
  std::size_t last = fragments.size();
  if(drop_first)
  {
    ++first;
    ++result.first_sequence_number_;
  }
  if(drop_last && last > first)
    --last;
  for(std::size_t i = first; i < last; ++i)
  {
    uint64_t const s = replaced(fragments[i].start_);
    uint64_t const e = replaced(fragments[i].start_ + fragments[i].duration_);
    result.add(s, e - s);
  }
  return result;
}

fragment_timelines_t split_fragment_timeline_at_times(
  fragment_timeline_t const& timeline, std::vector<uint64_t> const& times)
{
  fragment_timelines_t result;
  std::vector<fragment_t> const fragments = list_fragments(timeline);
  uint64_t sequence_number = timeline.first_sequence_number_;
  std::size_t next_time = 0;
  std::size_t i = 0;
  while(i != fragments.size())
  {
    while(next_time != times.size() && times[next_time] <= fragments[i].start_)
      ++next_time;
    std::size_t end = i + 1;
    if(next_time == times.size())
      end = fragments.size();
    else
      while(end != fragments.size() && fragments[end].start_ < times[next_time])
        ++end;
    fragment_timeline_t piece = empty_like(timeline);
    piece.first_sequence_number_ = sequence_number;
    for(; i != end; ++i)
      piece.add(fragments[i].start_, fragments[i].duration_);
    sequence_number += piece.size();
    result.timelines_.push_back(std::move(piece));
  }
  return result;
}

// ---------------------------------------------------------------------------

fragment_run_t const& mpd_times_t::const_iterator::run() const
{
  return timelines_->timelines_[timeline_].times_[run_];
}

uint64_t mpd_times_t::const_iterator::start() const
{
  fragment_run_t const& r = run();
  return r.t_ + uint64_t(index_) * r.d_;
}

uint64_t mpd_times_t::const_iterator::duration() const
{
  return run().d_;
}

uint64_t mpd_times_t::const_iterator::sequence_number() const
{
  fragment_timeline_t const& timeline = timelines_->timelines_[timeline_];
  uint64_t n = timeline.first_sequence_number_ + index_;
  for(uint64_t r = 0; r != run_; ++r)
    n += uint64_t(timeline.times_[r].repeat_) + 1;
  return n;
}

mpd_times_t::const_iterator& mpd_times_t::const_iterator::operator++()
{
  std::vector<fragment_timeline_t> const& list = timelines_->timelines_;
  if(index_ < run().repeat_)
  {
    ++index_;
    return *this;
  }
  index_ = 0;
  if(++run_ < list[timeline_].times_.size())
    return *this;
  run_ = 0;
  ++timeline_;
  while(timeline_ < list.size() && list[timeline_].times_.empty())
    ++timeline_;
  return *this;
}

bool mpd_times_t::const_iterator::operator==(const_iterator const& other) const
{
  return timeline_ == other.timeline_ && run_ == other.run_ &&
         index_ == other.index_;
}

mpd_times_t::mpd_times_t(fragment_timelines_t const& timelines)
  : timelines_(timelines)
{
  for(fragment_timeline_t const& timeline : timelines_.timelines_)
    size_ += timeline.size();
}

mpd_times_t::const_iterator mpd_times_t::begin() const
{
  const_iterator it{&timelines_, 0, 0, 0};
  while(it.timeline_ < timelines_.timelines_.size() &&
        timelines_.timelines_[it.timeline_].times_.empty())
    ++it.timeline_;
  return it;
}

mpd_times_t::const_iterator mpd_times_t::end() const
{
  return const_iterator{&timelines_, timelines_.timelines_.size(), 0, 0};
}

mpd_times_t::const_iterator mpd_times_t::find_by_index(uint64_t n) const
{
  std::vector<fragment_timeline_t> const& list = timelines_.timelines_;
  for(uint64_t t = 0; t != list.size(); ++t)
  {
    fragment_timeline_t const& timeline = list[t];
    if(n >= timeline.first_sequence_number_ + timeline.size())
      continue;
    if(n < timeline.first_sequence_number_)
      return end();
    uint64_t rest = n - timeline.first_sequence_number_;
    for(uint64_t r = 0; r != timeline.times_.size(); ++r)
    {
      if(rest <= timeline.times_[r].repeat_)
        return const_iterator{&timelines_, t, r, static_cast<uint32_t>(rest)};
      rest -= uint64_t(timeline.times_[r].repeat_) + 1;
    }
    return end();
  }
  return end();
}

mpd_times_t::const_iterator mpd_times_t::find_by_time(uint64_t time,
                                                      uint32_t timescale) const
{
  std::vector<fragment_timeline_t> const& list = timelines_.timelines_;
  if(list.empty())
    return end();
  uint32_t const list_timescale = list.front().timescale_;
  uint64_t const converted = rescale_time(time, list_timescale, timescale);
  auto to_request = [&](uint64_t t) {
    return rescale_time(t, timescale, list_timescale);
  };

  // The last timeline that starts at or before the time, or the first.
  auto const found = std::lower_bound(
    list.begin(), list.end(), converted,
    [](fragment_timeline_t const& timeline, uint64_t t) {
      return timeline.get_start_time() < t;
    });
  std::size_t t = static_cast<std::size_t>(found - list.begin());
  if(t != 0)
  {
    uint64_t const next = t != list.size() ? list[t].get_start_time()
                                           : list.back().get_end_time();
    if(to_request(next) != time)
      --t;
    else if(t == list.size())
      --t;
  }
  fragment_timeline_t const& timeline = list[t];
  std::vector<fragment_run_t> const& runs = timeline.times_;

  auto const run_found = std::lower_bound(
    runs.begin(), runs.end(), converted,
    [](fragment_run_t const& run, uint64_t v) { return run.t_ < v; });
  std::size_t r = static_cast<std::size_t>(run_found - runs.begin());
  if(r != 0)
  {
    uint64_t const next = r != runs.size() ? runs[r].t_ : runs.back().end();
    if(time < to_request(next))
      --r;
  }
  if(r == runs.size())
    return end();

  // The number of fragments of the run that start before the time, by
  // binary search: a run may hold up to 2^32 fragments.
  auto const inner_iter = runs.begin() + static_cast<std::ptrdiff_t>(r);
  fragment_run_t const& run = *inner_iter;
  uint64_t low = 0;
  uint64_t high = uint64_t(run.repeat_) + 1;
  while(low < high)
  {
    uint64_t const mid = low + (high - low) / 2;
    if(to_request(run.t_ + mid * run.d_) < time)
      low = mid + 1;
    else
      high = mid;
  }
  uint64_t const repeat = low;
  // Past the last start of the run, inside its last fragment: a time a
  // client sent (a Smooth Streaming fragment request) that starts nothing.
  if(repeat > inner_iter->repeat_ || to_request(run.t_ + repeat * run.d_) != time)
    return end();
  return skip_contiguous(
    const_iterator{&timelines_, t, r, static_cast<uint32_t>(repeat)}, end());
}

mpd_times_t::const_iterator mpd_times_t::skip_contiguous(
  const_iterator position, const_iterator end) const
{
  if(position == end)
    return position;
  uint64_t const start = position.start();
  const_iterator next = position;
  for(++next; next != end && next.start() == start; ++next)
    position = next;
  return position;
}

} // namespace trov
