#include "dash/mpd_live_end.h"

#include "core/mp4_math.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace trov {

namespace {

constexpr uint32_t microseconds_per_second = 1000000;

// The templates of a Period's segments, each once (Representations may
// share their AdaptationSet's); with `media_only`, those of its audio and
// video when it has any.
std::vector<mpd::segment_template_t*> period_templates(mpd::period_t& period,
                                                       bool media_only = false)
{
  media_only = media_only && std::any_of(period.adaptation_sets_.begin(),
                                         period.adaptation_sets_.end(), mpd::is_audio_or_video);
  std::vector<mpd::segment_template_t*> templates;
  auto add = [&templates](std::shared_ptr<mpd::segment_template_t> const& used) {
    if(used && std::find(templates.begin(), templates.end(), used.get()) == templates.end())
      templates.push_back(used.get());
  };
  for(mpd::adaptation_set_t& set : period.adaptation_sets_)
  {
    if(media_only && !mpd::is_audio_or_video(set))
      continue;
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

// Microseconds from the Period's start to where the first of its tracks
// to end ends, the last segment of its timeline; UINT64_MAX when a
// template numbers its segments without a timeline.
uint64_t first_media_end(std::vector<mpd::segment_template_t*> const& templates)
{
  uint64_t end_us = UINT64_MAX;
  for(mpd::segment_template_t const* used : templates)
  {
    if(!used->segment_timeline_ || used->segment_timeline_->entries_.empty() ||
       used->timescale_ == 0)
      return UINT64_MAX;
    mpd::segment_timeline_entry_t const& last = used->segment_timeline_->entries_.back();
    uint64_t const end = last.t_ + (uint64_t(last.r_) + 1) * last.d_;
    uint64_t const offset = used->presentation_time_offset_;
    uint64_t const ticks = end > offset ? end - offset : 0;
    // Rounded down: never past the track's last frame.
    end_us = std::min(end_us, rescale_time(ticks, microseconds_per_second, used->timescale_));
  }
  return end_us;
}

// The Period ends where every one of its audio and video tracks still
// has media: an encoder's audio rarely ends on its video's last frame, and
// a DASH player ends a presentation only once each of its tracks reaches
// the end (shaka-player, to within a microsecond, waits for good short of
// it; dash.js depends on a jump of its gap handler). The longer track's
// last milliseconds are left out.
void end_with_first_track(mpd::period_t& period)
{
  uint64_t const end_us = first_media_end(period_templates(period, true));
  if(end_us < period.duration_)
    period.duration_ = end_us;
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
    end_with_first_track(period);
    end = std::max(end, period.start_ + period.duration_);
  }
  join_periods(mpd.periods_);
  mpd.type_ = "static";
  mpd.media_presentation_duration_ = end;
  // A static presentation is played by its own times: no clock to follow.
  mpd.utc_timings_.clear();
}

} // namespace trov
