#ifndef QUILLON_INPUT_M3U8_TIMELINE_H
#define QUILLON_INPUT_M3U8_TIMELINE_H

// The fragments of an HLS media playlist: one per segment, timed by the
// EXTINF durations from where the track starts.

#include "input/m3u8_types.h"
#include "mp4/fragment_timeline.h"
#include "mp4/model/mp4_track.h"

namespace trov {

/// The timeline of `playlist` in the media timescale of `trak`. It starts
/// at the playlist's timestamp map when that has a wall-clock time, else
/// at the media time of the track's first non-empty edit (0 without one).
/// A playlist without EXT-X-ENDLIST leaves out its last segment, which may
/// still grow. A segment after EXT-X-DISCONTINUITY opens a new run. Fails
/// with "missing media segments" for a playlist without segments, and with
/// TROV_415 for a duration or an end time out of range.
fragment_timeline_t create_timeline_from_extinfs(hls::media_playlist_t const& playlist,
                                                 trak_t const& trak);

} // namespace trov

#endif
