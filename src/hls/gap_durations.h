#ifndef QUILLON_HLS_GAP_DURATIONS_H
#define QUILLON_HLS_GAP_DURATIONS_H

// The EXTINF durations of the gap segments of a media playlist: the slots
// of a fragment grid that hold no media (an encoder gone and back, or a
// new one taking over at later times) are listed as EXT-X-GAP segments
// that together last as long as the hole, so that the times a player
// counts along the playlist stay those of the media after it; none lasts
// longer than the target duration.

#include "input/m3u8_types.h"
#include "mp4/fragment_timeline.h"

#include <cstddef>
#include <cstdint>

namespace trov {
namespace hls {

/// Gives the gap segments of `timeline`, whose segments start at `index`
/// of the playlist, their shares of the hole they stand for: from the end
/// of the media before them to the next fragment, or to `next_start` (the
/// start of the next timeline, UINT64_MAX for none) for a trailing gap.
/// The shares are cut at even positions so that they add up to the hole;
/// `whole_seconds` rounds each to whole seconds (versions 1 and 2).
void set_gap_durations(media_playlist_t& playlist, std::size_t index,
                       fragment_timeline_t const& timeline, uint64_t next_start,
                       bool whole_seconds);

/// Shortens every gap segment longer than `target_duration` seconds to it.
void cap_gap_durations(media_playlist_t& playlist, uint32_t target_duration);

/// Drops the gap segments at the end of the playlist: the segment after
/// them, which tells how long the hole is, is not complete yet; they are
/// listed with it, at their numbers, once it is.
void drop_trailing_gaps(media_playlist_t& playlist);

} // namespace hls
} // namespace trov

#endif
