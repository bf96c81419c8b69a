#include "live/read/pubpoint_events.h"

#include "live/read/pubpoint.h"
#include "live/read/pubpoint_recipe.h"
#include "metadata/event_streams.h"
#include "metadata/load_metadata.h"
#include "mp4/load/timespan_convert.h"
#include "mp4/model/mp4_track.h"

#include <algorithm>

namespace trov {

namespace {

// How far around the asked range a metadata track is read: an event that
// began well before the range (a long ad break) still reaches into it, and
// one announced shortly after its end is still seen.
constexpr uint64_t events_look_back_seconds = 900;
constexpr uint64_t events_look_ahead_seconds = 60;

time_span_t widen_event_range(time_span_t span, uint32_t timescale)
{
  span.first -= std::min(span.first, events_look_back_seconds * timescale);
  if(span.second != UINT64_MAX)
  {
    uint64_t const ahead = events_look_ahead_seconds * timescale;
    span.second = span.second > UINT64_MAX - 1 - ahead ? UINT64_MAX - 1 : span.second + ahead;
  }
  return span;
}

} // namespace

std::vector<emsg_t> load_pubpoint_events(mp4_process_context_t& context,
                                         ism_t& ism, time_span_t const& range,
                                         uint32_t timescale, delivery_request_t delivery)
{
  std::vector<emsg_t> events;
  for(smil_switch_t const& record : ism.tracks_)
  {
    if(!is_meta(record.trak_))
      continue;
    uint32_t const track_timescale = record.trak_.mdia_.mdhd_.timescale_;
    time_span_t const span =
      widen_event_range(convert_timescale(range, timescale, track_timescale), track_timescale);
    std::shared_ptr<pubpoint_t> const pubpoint =
      pubpoint_open(context, ism, record.src, record.trak_.tkhd_.track_id_);
    sample_table_t const samples = pubpoint_load_timespan(*pubpoint, span, delivery);
    load_metadata(context, events, samples);
  }
  sort_unique_emsgs(events);
  return events;
}

} // namespace trov
