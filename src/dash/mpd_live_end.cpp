#include "dash/mpd_live_end.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace trov {

namespace {

constexpr uint64_t microseconds_per_second = 1000000;

// The templates of a Period's segments, each once (Representations may
// share their AdaptationSet's).
std::vector<mpd::segment_template_t*> period_templates(mpd::period_t& period)
{
  std::vector<mpd::segment_template_t*> templates;
  auto add = [&templates](std::shared_ptr<mpd::segment_template_t> const& used) {
    if(used && std::find(templates.begin(), templates.end(), used.get()) == templates.end())
      templates.push_back(used.get());
  };
  for(mpd::adaptation_set_t& set : period.adaptation_sets_)
  {
    add(set.segment_template_);
    for(mpd::representation_t& representation : set.representations_)
      add(representation.segment_template_);
  }
  return templates;
}

// Whole seconds from the Period's start to its first segment; 0 when a
// template numbers its segments without a timeline (moving its offset
// would renumber them).
uint64_t seconds_before_media(std::vector<mpd::segment_template_t*> const& templates)
{
  uint64_t seconds = UINT64_MAX;
  for(mpd::segment_template_t const* used : templates)
  {
    if(!used->segment_timeline_ || used->segment_timeline_->entries_.empty() ||
       used->timescale_ == 0)
      return 0;
    uint64_t const first = used->segment_timeline_->entries_.front().t_;
    uint64_t const offset = used->presentation_time_offset_;
    seconds = std::min(seconds, first > offset ? (first - offset) / used->timescale_ : 0);
  }
  return seconds == UINT64_MAX ? 0 : seconds;
}

// The Period starts `seconds` later; its segments and events keep their
// presentation times.
void start_later(mpd::period_t& period, std::vector<mpd::segment_template_t*> const& templates,
                 uint64_t seconds)
{
  uint64_t const shift_us = seconds * microseconds_per_second;
  period.start_ += shift_us;
  period.duration_ = period.duration_ > shift_us ? period.duration_ - shift_us : 0;
  for(mpd::segment_template_t* used : templates)
    used->presentation_time_offset_ += seconds * used->timescale_;
  for(mpd::event_stream_t& events : period.event_streams_)
    events.presentation_time_offset_ += seconds * events.timescale_;
}

// Each Period lasts until the next one starts: the hole that an encoder's
// take-over left is the end of the Period before it, as Periods of a
// finished presentation follow each other without gaps. The last lasts
// until the presentation ends; given no duration of its own, it also
// keeps players that sum the Periods' durations (dash.js) from taking
// the presentation for shorter when the first Period starts after 0.
void join_periods(std::vector<mpd::period_t>& periods)
{
  for(std::size_t i = 0; i + 1 < periods.size(); ++i)
    if(periods[i + 1].start_ > periods[i].start_)
      periods[i].duration_ = periods[i + 1].start_ - periods[i].start_;
  if(!periods.empty())
    periods.back().duration_ = 0;
}

} // namespace

void end_live_presentation(mpd::mpd_t& mpd)
{
  uint64_t end = 0;
  for(mpd::period_t& period : mpd.periods_)
  {
    std::vector<mpd::segment_template_t*> const templates = period_templates(period);
    if(uint64_t const seconds = seconds_before_media(templates); seconds != 0)
      start_later(period, templates, seconds);
    end = std::max(end, period.start_ + period.duration_);
  }
  join_periods(mpd.periods_);
  mpd.type_ = "static";
  mpd.media_presentation_duration_ = end;
  // A static presentation is played by its own times: no clock to follow.
  mpd.utc_timings_.clear();
}

} // namespace trov
