#ifndef QUILLON_DASH_MPD_EVENT_SIGNALING_H
#define QUILLON_DASH_MPD_EVENT_SIGNALING_H

// Timed events as an MPD announces them: event messages carried inside the
// media segments are named as InbandEventStreams, so that a player looks
// for them; the presentation's timed metadata that falls into a Period is
// listed in that Period's EventStreams.

#include "core/mp4_types.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "mp4/fragment_timeline.h"
#include "mp4/mp4_records_event.h"
#include "mp4/scheme_id.h"
#include "mpd/mpd_model.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace trov {

class create_client_manifest;

/// The event streams that every Representation of the MPD carries.
using inband_event_streams_t = std::set<scheme_id_value_pair_t>;

/// Records the kinds of one track of a metadata group when its samples are
/// "urim" event messages (binary SCTE-35 under its XML+binary scheme). A
/// metadata group holding a track of another handler is damaged media
/// (TROV_415).
void add_inband_event_stream(inband_event_streams_t& inband_event_streams,
                             smil_switch_t const& track);

/// Adds the streams to every Representation of every Period, each once.
/// An empty set fails with TROV_500.
void add_inband_event_streams(mpd::mpd_t& mpd,
                              inband_event_streams_t const& inband_event_streams);

/// The span a Period's events must touch: from the earliest start to the
/// latest end of its timelines that hold fragments (compared exactly),
/// both in the timescale of the timeline that starts first.
struct event_window_t
{
  std::pair<uint64_t, uint64_t> span_;
  uint32_t timescale_ = 1;
  bool empty_ = true;
};

event_window_t get_event_window(std::vector<fragment_timeline_t> const& timelines);

/// The presentation's event messages that fall into the window (end
/// included), in order, when the server manifest asks for timed metadata;
/// none otherwise.
std::vector<emsg_t> get_period_events(create_client_manifest& source,
                                      ism_t const& ism,
                                      event_window_t const& window);

/// Groups the events into the Period's EventStreams, each with the Period's
/// presentation time offset (seconds) in its own timescale. `events` is
/// emptied.
void add_period_event_streams(mpd::period_t& period, std::vector<emsg_t>& events,
                              frac64_t const& offset);

} // namespace trov

#endif
