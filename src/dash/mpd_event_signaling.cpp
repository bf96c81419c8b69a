/*
 * Announces timed events in an MPD along two separate paths. For events carried inside segments,
 * the kinds of metadata tracks are collected into a set, which is then copied to the
 * Representations. For events listed in the MPD itself, a Period's timelines give a window, the
 * window selects the source's event messages, and those become the Period's EventStreams.
 */
#include "dash/mpd_event_signaling.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "manifest/client_manifest.h"
#include "metadata/event_streams.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"

namespace trov {

namespace {

char const scte35_xml_bin_scheme[] = "urn:scte:scte35:2014:xml+bin";
// The handler of timed-metadata tracks, by the name failures report.
constexpr uint32_t FOURCC_meta = fourcc::meta;

// A time as a fraction of its timescale, so that timelines counting in different ticks compare:
// 180000/90000 and 96000/48000 are both 2 s.
frac64_t window_seconds(uint64_t time, uint32_t timescale)
{
  return frac64_t(time, timescale);
}

} // namespace

void add_inband_event_stream(inband_event_streams_t& inband_event_streams,
                             smil_switch_t const& track)
{
  trak_t const& trak = track.trak_;
  // The group is known by its first track; another handler in it is a
  // presentation whose metadata tracks do not hold together.
  TROV_ASSERT_CODE(TROV_415, trak.mdia_.hdlr_.handler_type_ == FOURCC_meta);
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  // Only the first sample entry decides; a track without entries adds nothing and is no failure,
  // unlike a wrong handler above.
  if(entries.empty() || entries.front()->get_original_fourcc() != make_fourcc("urim"))
    return;
  for(scheme_id_value_pair_t const& kind : trak.udta_.kinds_)
  {
    // Players know binary SCTE-35 in segments by the XML+binary scheme.
    if(scte::is_scte35_bin(kind.scheme_id_uri))
      inband_event_streams.insert(scheme_id_value_pair_t(scte35_xml_bin_scheme, kind.value));
    else
      inband_event_streams.insert(kind);
  }
}

void add_inband_event_streams(mpd::mpd_t& mpd,
                              inband_event_streams_t const& inband_event_streams)
{
  // A caller that collected no kinds has to skip this call.
  TROV_ASSERT(!inband_event_streams.empty());
  for(mpd::period_t& period : mpd.periods_)
  {
    for(mpd::adaptation_set_t& adaptation_set : period.adaptation_sets_)
    {
      for(mpd::representation_t& representation : adaptation_set.representations_)
        representation.common_.inband_event_streams_.insert(
          inband_event_streams.begin(), inband_event_streams.end());
    }
  }
}

event_window_t get_event_window(std::vector<fragment_timeline_t> const& timelines)
{
  event_window_t window;
  fragment_timeline_t const* first = nullptr;
  frac64_t latest_end;
  for(fragment_timeline_t const& timeline : timelines)
  {
    if(timeline.empty())
      continue;
    // Strictly earlier, so of timelines that start together the first in the list lends its
    // timescale to the window.
    if(!first || window_seconds(timeline.get_start_time(), timeline.timescale_) <
                   window_seconds(first->get_start_time(), first->timescale_))
      first = &timeline;
    frac64_t const end = window_seconds(timeline.get_end_time(), timeline.timescale_);
    if(end > latest_end)
      latest_end = end;
  }
  if(!first)
    return window;
  window.empty_ = false;
  window.timescale_ = first->timescale_;
  // The product of two 64-bit-range values can pass 64 bits, hence the wider type. The division
  // rounds down: an end of 1001/30000 s in a timescale of 1000 is 33.
  uint64_t const end = static_cast<uint64_t>(
    static_cast<unsigned __int128>(latest_end.x_) * window.timescale_ / latest_end.y_);
  window.span_ = {first->get_start_time(), end};
  return window;
}

std::vector<emsg_t> get_period_events(create_client_manifest& source,
                                      ism_t const& ism,
                                      event_window_t const& window)
{
  std::vector<emsg_t> kept;
  // Returns before the source is asked for its messages.
  if(!ism.timed_metadata || window.empty_)
    return kept;
  for(emsg_t& event : source.get_event_messages())
  {
    if(event.is_in_timespan(window.span_, window.timescale_, true))
      kept.push_back(std::move(event));
  }
  return kept;
}

void add_period_event_streams(mpd::period_t& period, std::vector<emsg_t>& events,
                              frac64_t const& offset)
{
  period.event_streams_ = make_event_streams(events);
  // Streams may differ in timescale, so the offset is converted for each one, rounded down:
  // 900000/90000 s is 10000 in a timescale of 1000.
  for(mpd::event_stream_t& stream : period.event_streams_)
    stream.presentation_time_offset_ = static_cast<uint64_t>(
      static_cast<unsigned __int128>(offset.x_) * stream.timescale_ / offset.y_);
}

} // namespace trov
