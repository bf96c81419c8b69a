/*
 * Positions a live Period by the encoder push behind it instead of by the DVR window. One function
 * condenses the Period's timelines into a session, or returns nothing when the times are fixed or
 * unknown; the other applies that session to the Period, its offset and the MPD's availability
 * start. The first Period must be placed before later ones, whose starts are measured from the
 * availability start it sets.
 */
#include "dash/mpd_live_session.h"

#include "core/mp4_math.h"
#include "core/mp4_time.h"
#include "dash/mpd_presentation_time_offset.h"

#include <algorithm>
#include <string>

namespace trov {

namespace {

// seconds(a) < seconds(b), exactly.
bool earlier(frac64_t const& a, frac64_t const& b)
{
  // Cross-multiplied in 128 bits, without division or rounding: 3/2 is before 5/3 because 9 < 10.
  return static_cast<unsigned __int128>(a.x_) * b.y_ <
         static_cast<unsigned __int128>(b.x_) * a.y_;
}

bool fixes_times(ism_t const& ism)
{
  // Compared as signed, so a negative availability start, like one below the first wall-clock
  // time, does not count as fixed.
  return static_cast<int64_t>(ism.mpd_availability_start_time) >= static_cast<int64_t>(first_wall_clock_time_us) ||
         ism.mpd_period_start != 0 || ism.mpd_presentation_time_offset.x_ != 0;
}

} // namespace

optional<live_session_t> get_live_session(create_client_manifest const& source,
                                          ism_t const& ism, mpd::mpd_t const& mpd,
                                          std::vector<fragment_timeline_t> const& timelines,
                                          mpd::period_t const& period)
{
  if(mpd.type_ == "static" || !source.live_origin_ || fixes_times(ism))
    return {};
  bool const has_audio_or_video = std::any_of(period.adaptation_sets_.begin(),
                                              period.adaptation_sets_.end(), mpd::is_audio_or_video);
  live_session_t session;
  session.origin_ = *source.live_origin_;
  bool found = false;
  for(std::size_t i = 0; i != period.adaptation_sets_.size() && i != timelines.size(); ++i)
  {
    if(has_audio_or_video && !mpd::is_audio_or_video(period.adaptation_sets_[i]))
      continue;
    fragment_timeline_t const& timeline = timelines[i];
    // One counted timeline with an unknown push start is enough to give up on the whole Period.
    if(timeline.session_start_ == UINT64_MAX)
      return {};
    // Not reduced: the offset stays in the timeline's own ticks.
    frac64_t start;
    start.x_ = timeline.session_start_;
    start.y_ = timeline.timescale_;
    if(!found || earlier(start, session.start_))
      session.start_ = start;
    // The timelines may disagree: the latest anchor wins, and one first-push timeline makes the
    // session the first.
    session.anchor_ = std::max(session.anchor_, timeline.live_anchor_);
    session.first_ = session.first_ || timeline.first_session_;
    found = true;
  }
  if(!found)
    return {};
  return session;
}

void place_live_period(ism_t const& ism, mpd::mpd_t& mpd, mpd::period_t& period,
                       frac64_t& offset, live_session_t const& session)
{
  // Told by address, so `period` has to be the element inside `mpd.periods_`, not a copy.
  bool const first = &period == &mpd.periods_.front();
  if(first)
    mpd.availability_start_time_ += session.origin_;
  uint64_t const offset_us = get_mpd_microseconds(offset.x_, offset.y_);
  if(session.first_)
  {
    if(ism.dvr_window_length != 0)
    {
      // The Period now begins at media time 0, not at the window: 60 s at an offset of 100 s
      // become 160 s.
      if(period.duration_ != 0)
        period.duration_ += offset_us;
      offset = frac64_t();
    }
    else if(first)
      mpd.availability_start_time_ += static_cast<int64_t>(offset_us);
    return;
  }
  uint64_t const start_us = get_mpd_microseconds(session.start_.x_, session.start_.y_);
  if(period.duration_ != 0 && offset_us > start_us)
    period.duration_ += offset_us - start_us;
  offset = session.start_;
  // With an anchor 5 s after the availability start and a push beginning at 40 s, the Period
  // starts at 45 s and gets the id "45000". A negative result becomes 0, as the field is unsigned.
  int64_t const start =
    session.anchor_ + static_cast<int64_t>(start_us) - mpd.availability_start_time_;
  period.start_ = start > 0 ? static_cast<uint64_t>(start) : 0;
  period.id_ = std::to_string(period.start_ / 1000);
}

} // namespace trov
