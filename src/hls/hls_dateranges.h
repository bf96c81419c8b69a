#ifndef QUILLON_HLS_HLS_DATERANGES_H
#define QUILLON_HLS_HLS_DATERANGES_H

// Timed metadata in HLS media playlists: EXT-X-DATERANGE records built from
// event messages, their placement on the segments of a playlist, the text
// of the tag, and the playlist's target duration.

#include "core/mp4_process_context.h"
#include "input/m3u8_types.h"
#include "metadata/scte35_hls.h"
#include "mp4/fragment_timeline.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_records_event.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace trov {

namespace hls {

/// EXT-X-TARGETDURATION: the longest segment of the playlist rounded to the
/// nearest whole second, at least 1.
uint32_t get_target_duration(media_playlist_t const& playlist);

/// The date ranges of `events` with times in `timescale`, sorted by start
/// (equal starts keep their order). Nielsen ID3 events are left out (they
/// travel inside the segments only); SCTE-35 events become what
/// scte::get_hls_splice_info makes of them under `splice_types`; any other
/// event one planned range with its id, its scheme as CLASS and its message
/// as X-MESSAGE-DATA. An SCTE-35 cue that cannot be read is left out with a
/// warning; any other event of timescale 0 fails with TROV_415.
std::vector<ext_x_daterange_t>
get_dateranges(mp4_process_context_t const& context,
               std::vector<emsg_t> const& events, uint32_t timescale,
               std::set<uint32_t> const& splice_types);

/// Places `dateranges` (times in the timeline's timescale, sorted) on the
/// segments of `playlist`, whose segments from `index` on are those of
/// `fragment_timeline` (TROV_500 otherwise). A range goes to the first segment that
/// it starts before the end of, allowing one audio frame of slack on an
/// audio track; ranges before the first segment go to the playlist's own
/// list when `include_earlier` is set (else they are dropped); ranges after
/// the last segment go to it when the playlist has ended and
/// `attach_trailing` is set. Placed ranges get times in microseconds and
/// durations in whole 100 microseconds.
void add_dateranges(media_playlist_t& playlist, std::size_t index,
                    fragment_timeline_t const& fragment_timeline, trak_t const& trak,
                    std::vector<ext_x_daterange_t> const& dateranges,
                    bool include_earlier, bool attach_trailing);

/// The EXT-X-DATERANGE tag line of a placed range (without line feed).
/// An ID or CLASS that a quoted attribute cannot hold (a double quote, CR
/// or LF) fails with TROV_415.
std::string write_daterange(ext_x_daterange_t const& daterange);

} // namespace hls
} // namespace trov

#endif
