#ifndef QUILLON_SMOOTH_HDS_HDS_TIME_ERA_H
#define QUILLON_SMOOTH_HDS_HDS_TIME_ERA_H

// HDS times are milliseconds, and a fragment's FLV tags carry them in
// 32 bits: a live or vod2live presentation, whose times count from 1970,
// would need some 41. So HDS counts time within eras: the times of a
// fragment, its tags' and its bootstrap entry's alike, count from the
// origin of the era in which the fragment starts. Origins lie every
// hds_era_ms; an era begins hds_era_lead_ms after its origin, so that the
// other tracks of a fragment, which may start a little before the first
// one that decides its era, still count from the same origin without going
// below 0. A fragment that starts just before its era ends keeps it (its
// last tags run past the era's length, by less than its duration); the
// next one starts near the lead again, which the bootstrap marks as a
// timestamp discontinuity. Once every 24 days a live player sees that
// discontinuity; a presentation that starts at 0 and lasts less than 24
// days (every stored one) is unchanged.

#include "mp4/fragment_timeline.h"

#include <cstdint>

namespace trov {

/// 24 days: whole seconds, so that an origin is a whole tick of every
/// timescale, and below 2^31 with 20 hours to spare for a fragment that
/// runs past its era, so that even readers taking timestamps as signed see
/// them positive.
constexpr uint64_t hds_era_ms = uint64_t(24) * 24 * 3600 * 1000;

/// How far into an era's span the era begins: more than any track of a
/// fragment starts before the fragment's first track.
constexpr uint64_t hds_era_lead_ms = 60000;

/// The origin of the era that holds `time_ms`: 0 before the first era's
/// end, else the last multiple of hds_era_ms at least the lead before it.
uint64_t hds_era_origin(uint64_t time_ms);

/// `timelines` (milliseconds) with every fragment's start counted from the
/// origin of its era; a run that crosses into the next era is split there.
/// A fragment of an era's length or more fails with TROV_500 naming its
/// duration: its tags could not count from one era.
fragment_timelines_t hds_timelines_in_eras(fragment_timelines_t timelines);

} // namespace trov

#endif
