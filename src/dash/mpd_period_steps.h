#ifndef QUILLON_DASH_MPD_PERIOD_STEPS_H
#define QUILLON_DASH_MPD_PERIOD_STEPS_H

// One Period of an MPD from its timelines, in the order the builder needs:
// its events are chosen before its AdaptationSets exist and placed once
// its presentation time offset is final, and each AdaptationSet's segment
// template is made last, from that offset.

#include "core/mp4_process_context.h"
#include "dash/mpd_period.h"
#include "manifest/ism.h"
#include "manifest/track_groups.h"
#include "mpd/mpd_model.h"

#include <cstdint>
#include <vector>

namespace trov {

class create_client_manifest;

/// Appends Period `index` of `periods` to the MPD: its timed-metadata
/// events, the MPD's maxSegmentDuration, the Period record, one
/// AdaptationSet per group (or the one MPEG-2 TS set when
/// `transport_stream`), its offset and duration, EventStreams and segment
/// templates. More AdaptationSets than timelines fail with TROV_500.
void add_mpd_period(mp4_process_context_t& context, ism_t const& ism,
                    create_client_manifest& source, mpd::mpd_t& mpd,
                    std::vector<track_group_t> const& groups,
                    multi_periods_t const& periods, uint32_t index,
                    bool transport_stream);

/// The longest fragment of the timelines in microseconds, each rounded up
/// to whole seconds (0 without fragments).
uint64_t get_max_segment_duration(std::vector<fragment_timeline_t> const& timelines);

} // namespace trov

#endif
