#include "dash/mpd_presentation_time_offset.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_time.h"

#include <algorithm>
#include <string>

namespace trov {

namespace {

// A time as a fraction of seconds, kept in its own timescale (not reduced)
// so that the microseconds come out as from the timeline.
frac64_t seconds(uint64_t time, uint32_t timescale)
{
  frac64_t result;
  result.x_ = time;
  result.y_ = timescale;
  return result;
}

// The sets whose timelines decide: audio and video, when there are any;
// subtitles alone else.
std::vector<std::size_t> get_considered_sets(mpd::period_t const& period)
{
  std::vector<std::size_t> all;
  std::vector<std::size_t> audio_video;
  for(std::size_t i = 0; i != period.adaptation_sets_.size(); ++i)
  {
    all.push_back(i);
    if(mpd::is_audio_or_video(period.adaptation_sets_[i]))
      audio_video.push_back(i);
  }
  return audio_video.empty() ? all : audio_video;
}

using wide_t = unsigned __int128;

// a + b exactly, reduced; the terms must fit a frac64_t.
frac64_t add_fractions(frac64_t const& a, frac64_t const& b)
{
  wide_t x = wide_t(a.x_) * b.y_ + wide_t(b.x_) * a.y_;
  wide_t y = wide_t(a.y_) * b.y_;
  wide_t const divisor = gcd_wide(x, y);
  x /= divisor;
  y /= divisor;
  TROV_ASSERT(x <= UINT64_MAX && y <= UINT32_MAX);
  frac64_t sum;
  sum.x_ = static_cast<uint64_t>(x);
  sum.y_ = static_cast<uint32_t>(y);
  return sum;
}

// Without an availability start of its own, a live presentation's times
// are anchored at the wall time when its media time 0 was live (0 for
// wall-clock times): the first Period starts the presentation, each later
// one (a new encoder's) starts when its first segment was live.
void adjust_dynamic_start(ism_t const& ism, mpd::mpd_t& mpd, mpd::period_t& period,
                          frac64_t& offset, int64_t anchor)
{
  bool const first = mpd.periods_.empty() || &period == &mpd.periods_.front();
  int64_t const offset_us = static_cast<int64_t>(rescale_time(offset.x_, 1000000, offset.y_));
  // The first Period has moved the availability start already.
  if(!first && static_cast<int64_t>(ism.mpd_availability_start_time) < static_cast<int64_t>(first_wall_clock_time_us))
  {
    int64_t const start = anchor + offset_us - mpd.availability_start_time_;
    period.start_ = start > 0 ? static_cast<uint64_t>(start) : 0;
    return;
  }
  if(mpd.availability_start_time_ < static_cast<int64_t>(first_wall_clock_time_us))
  {
    mpd.availability_start_time_ += anchor;
    if(ism.dvr_window_length != 0)
    {
      // Media times become the Period's own: an ended presentation's
      // Period then lasts until its last segment ends, not the length of
      // its window.
      if(period.duration_ != 0)
        period.duration_ += get_mpd_microseconds(offset.x_, offset.y_);
      offset = frac64_t();
    }
    else
      mpd.availability_start_time_ += offset_us;
  }
  if(ism.mpd_period_start != 0)
    period.start_ = uint64_t(ism.mpd_period_start) * 1000000;
}

} // namespace

void adjust_presentation_time_offset(ism_t const& ism, mpd::mpd_t& mpd,
                                     mpd::period_t& period, frac64_t& offset,
                                     int64_t live_anchor)
{
  if(mpd.type_ != "static")
    adjust_dynamic_start(ism, mpd, period, offset, live_anchor);
  if(ism.mpd_presentation_time_offset.x_ != 0)
    offset = add_fractions(offset, ism.mpd_presentation_time_offset);
}

bool fit_period_to_numbered_segments(std::vector<fragment_timeline_t> const& timelines,
                                     mpd::period_t& period)
{
  TROV_ASSERT(timelines.size() >= period.adaptation_sets_.size());
  uint64_t end_us = period.duration_;
  for(std::size_t const i : get_considered_sets(period))
  {
    mpd::segment_template_t const* const segment_template =
      period.adaptation_sets_[i].segment_template_.get();
    if(segment_template == nullptr || segment_template->segment_timeline_ ||
       segment_template->duration_ == 0 || segment_template->timescale_ == 0)
      continue;
    // Period time of the end of the grid's last segment: segment n starts
    // at (n - 1) x duration of media time, less the offset.
    uint64_t const last = segment_template->start_number_ - 1 + timelines[i].size();
    uint64_t const grid_end = last * segment_template->duration_;
    uint64_t const offset = segment_template->presentation_time_offset_;
    if(grid_end <= offset)
      continue;
    end_us = std::min(end_us, rescale_time(grid_end - offset, 1000000,
                                           segment_template->timescale_));
  }
  if(period.duration_ == 0 || end_us >= period.duration_)
    return false;
  period.duration_ = end_us;
  return true;
}

uint64_t get_mpd_microseconds(uint64_t time, uint32_t timescale)
{
  if(timescale > 1000000)
    return rescale_time(time + 1, 1000000, timescale);
  return rescale_time(time, 1000000, timescale);
}

frac64_t get_presentation_time_offset(create_client_manifest const& source,
                                      std::vector<fragment_timeline_t> const& timelines,
                                      mpd::period_t& period)
{
  TROV_ASSERT(timelines.size() >= period.adaptation_sets_.size());
  // The Period starts with the first track to start and ends with the last
  // to end, so that every frame of every track lies inside it at the time
  // the other outputs give it: a track that starts later (audio behind an
  // empty edit) starts later in the Period too, rather than pulling the
  // others' first frames before the Period's start.
  frac64_t t0 = frac64_t::max();
  frac64_t t1;
  bool has_timeline = false;
  for(std::size_t const i : get_considered_sets(period))
  {
    fragment_timeline_t const& timeline = timelines[i];
    // A live publishing point whose track has no fragment in the window
    // yet (the first moments of a push): no Period to describe so far.
    if(timeline.empty())
      throw exception(TROV_404, "No fragments for the " +
                                  period.adaptation_sets_[i].content_type_ + " of the MPD");
    frac64_t const start = seconds(timeline.get_start_time(), timeline.timescale_);
    frac64_t const end = seconds(timeline.get_end_time(), timeline.timescale_);
    if(start < t0)
      t0 = start;
    if(t1 < end)
      t1 = end;
    has_timeline = true;
  }
  if(!has_timeline)
    t0 = frac64_t();
  if(source.is_live_ && !source.is_ended_)
    return t0;
  TROV_ASSERT(has_timeline);
  uint64_t const end_us = get_mpd_microseconds(t1.x_, t1.y_);
  uint64_t const start_us = get_mpd_microseconds(t0.x_, t0.y_);
  period.duration_ = end_us > start_us ? end_us - start_us : 0;
  return t0;
}

} // namespace trov
