#include "dash/mpd_period_steps.h"

#include "core/mp4_exception.h"
#include "dash/mpd_event_signaling.h"
#include "dash/mpd_live_session.h"
#include "dash/mpd_presentation_time_offset.h"
#include "dash/mpd_segment_template.h"
#include "manifest/client_manifest.h"
#include "mp4/model/mp4_track.h"

#include <algorithm>

namespace trov {

namespace {

uint64_t longest_fragment(fragment_timeline_t const& timeline)
{
  uint64_t longest = 0;
  for(fragment_run_t const& run : timeline.times_)
    longest = std::max(longest, run.d_);
  return longest;
}

void add_adaptation_sets(mpd::period_t& period, create_client_manifest& source,
                         ism_t const& ism, std::vector<track_group_t> const& groups,
                         bool transport_stream)
{
  if(transport_stream)
    output_mpd_ts(period, source.get_tracks(), groups);
  else
    output_mpd_mp4(period, groups, ism);
}

void add_segment_templates(mp4_process_context_t& context, ism_t const& ism,
                           mpd::mpd_t const& mpd, mpd::period_t& period,
                           std::vector<fragment_timeline_t> const& timelines,
                           frac64_t const& offset, bool transport_stream)
{
  for(std::size_t i = 0; i != period.adaptation_sets_.size(); ++i)
  {
    mpd::adaptation_set_t& adaptation_set = period.adaptation_sets_[i];
    adaptation_set.segment_template_ = create_segment_template(
      context, timelines[i], ism, mpd, period, offset, transport_stream,
      is_thumbnail_adaptation_set(adaptation_set));
  }
}

// The latest: no track's segment is announced before it was there.
int64_t get_live_anchor(std::vector<fragment_timeline_t> const& timelines)
{
  int64_t anchor = 0;
  for(fragment_timeline_t const& timeline : timelines)
    anchor = std::max(anchor, timeline.live_anchor_);
  return anchor;
}

// A live Period that a later one follows is over: its end, where its
// media end, tells players to move on to the next one rather than wait
// there for segments that no encoder will send.
uint64_t get_ended_duration(std::vector<fragment_timeline_t> const& timelines,
                            frac64_t const& start)
{
  uint64_t end_us = UINT64_MAX;
  for(fragment_timeline_t const& timeline : timelines)
    if(!timeline.empty())
      end_us = std::min(end_us, get_mpd_microseconds(timeline.get_end_time(),
                                                     timeline.timescale_));
  uint64_t const start_us = get_mpd_microseconds(start.x_, start.y_);
  return end_us != UINT64_MAX && end_us > start_us ? end_us - start_us : 0;
}

// An encoder's declared rate may be 0 (ffmpeg encoding at a constant
// quality declares none) or far from what it sends, and players choose
// Representations by their bandwidth: a live point's are measured from
// each one's stored fragments in the Period's segments, bytes over their
// summed durations (a hole between them not counted), as its HLS variants
// are. Where nothing can be measured the declared rate stays.
void measure_live_bandwidths(mpd::period_t& period, create_client_manifest& source,
                             std::vector<track_group_t> const& groups,
                             std::vector<fragment_timeline_t> const& timelines)
{
  for(std::size_t i = 0; i != groups.size() && i != period.adaptation_sets_.size() &&
                         i != timelines.size();
      ++i)
  {
    fragment_timelines_t segments;
    segments.timelines_.push_back(timelines[i]);
    uint64_t ticks = 0;
    for_each_fragment(timelines[i], [&ticks](uint64_t, uint64_t d) { ticks += d; });
    if(ticks == 0)
      continue;
    std::vector<mpd::representation_t>& representations =
      period.adaptation_sets_[i].representations_;
    for(std::size_t j = 0; j != groups[i].size() && j != representations.size(); ++j)
    {
      smil_switch_t const& track = groups[i][j];
      if(!is_audio(track.trak_) && !has_video_handler(track.trak_))
        continue;
      optional<std::vector<std::vector<uint64_t>>> const bytes =
        source.get_stored_segment_bytes({&track}, segments);
      if(!bytes || bytes->empty())
        continue;
      unsigned __int128 total = 0;
      for(uint64_t const segment : bytes->front())
        total += segment;
      uint64_t const rate = static_cast<uint64_t>(
        std::min<unsigned __int128>(total * 8 * timelines[i].timescale_ / ticks, UINT32_MAX));
      if(rate != 0)
        representations[j].bandwidth_ = static_cast<uint32_t>(rate);
    }
  }
}

} // namespace

uint64_t get_max_segment_duration(std::vector<fragment_timeline_t> const& timelines)
{
  uint64_t result = 0;
  for(fragment_timeline_t const& timeline : timelines)
  {
    uint64_t const ticks = longest_fragment(timeline);
    uint64_t const seconds = (ticks + timeline.timescale_ - 1) / timeline.timescale_;
    result = std::max(result, seconds * 1000000);
  }
  return result;
}

void add_mpd_period(mp4_process_context_t& context, ism_t const& ism,
                    create_client_manifest& source, mpd::mpd_t& mpd,
                    std::vector<track_group_t> const& groups,
                    multi_periods_t const& periods, uint32_t index,
                    bool transport_stream)
{
  std::vector<fragment_timeline_t> const period_timeline =
    periods.get_period_timelines(index);
  std::vector<emsg_t> events =
    get_period_events(source, ism, get_event_window(period_timeline));
  mpd.max_segment_duration_ =
    std::max(mpd.max_segment_duration_, get_max_segment_duration(period_timeline));

  mpd::period_t& period = add_period(mpd, ism);
  add_adaptation_sets(period, source, ism, groups, transport_stream);
  if(ism.is_isml() && !transport_stream)
    measure_live_bandwidths(period, source, groups, period_timeline);
  TROV_ASSERT(period.adaptation_sets_.size() <= period_timeline.size());

  frac64_t offset = get_presentation_time_offset(source, period_timeline, period);
  if(index + 1 < periods.size_ && period.duration_ == 0)
    period.duration_ = get_ended_duration(period_timeline, offset);
  if(optional<live_session_t> const session =
       get_live_session(source, ism, mpd, period_timeline, period))
    place_live_period(ism, mpd, period, offset, *session);
  else
    adjust_presentation_time_offset(ism, mpd, period, offset, get_live_anchor(period_timeline));
  add_period_event_streams(period, events, offset);
  add_segment_templates(context, ism, mpd, period, period_timeline, offset, transport_stream);
  // Number templates whose grid ends before the media do: made again for
  // the shorter Period.
  if(fit_period_to_numbered_segments(period_timeline, period))
    add_segment_templates(context, ism, mpd, period, period_timeline, offset, transport_stream);
}

} // namespace trov
