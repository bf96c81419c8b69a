#ifndef QUILLON_DASH_MPD_SEGMENT_TEMPLATE_H
#define QUILLON_DASH_MPD_SEGMENT_TEMPLATE_H

// The SegmentTemplate of an AdaptationSet: how a player computes the URL of
// each segment, by start time (a SegmentTimeline lists every segment) or by
// number (a constant duration), and where the Period's media start in the
// segments' timescale (presentationTimeOffset).

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "manifest/ism.h"
#include "mp4/fragment_timeline.h"
#include "mpd/mpd_model.h"

#include <memory>
#include <string>

namespace trov {

/// The template of one AdaptationSet over its fragment timeline, for a
/// Period whose media start at `offset` seconds (of a presentation time
/// offset). `transport_stream` for MPEG-2 TS segments, `thumbnail` for a
/// thumbnail-tile AdaptationSet. Thumbnail tiles of uneven or overlong
/// durations fail with TROV_415; a minimum fragment length beyond 32 bits of
/// ticks with TROV_500.
std::shared_ptr<mpd::segment_template_t>
create_segment_template(mp4_process_context_t const& context,
                        fragment_timeline_t const& fragment_timeline,
                        ism_t const& ism, mpd::mpd_t const& mpd,
                        mpd::period_t const& period, frac64_t const& offset,
                        bool transport_stream, bool thumbnail);

/// Whether the AdaptationSet, or one of its Representations, holds the
/// thumbnail-tile essential property: its template addresses JPEG tiles.
bool is_thumbnail_adaptation_set(mpd::adaptation_set_t const& adaptation_set);

/// "<presentation name>-$RepresentationID$" and `suffix`, the name
/// percent-encoded as a relative path, and the query of the MPD's base URL
/// when it has one.
std::string make_template_url(ism_t const& ism, mpd::mpd_t const& mpd,
                              std::string const& suffix);

} // namespace trov

#endif
