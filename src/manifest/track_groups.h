#ifndef QUILLON_MANIFEST_TRACK_GROUPS_H
#define QUILLON_MANIFEST_TRACK_GROUPS_H

// How outputs arrange the collected tracks: into groups a player switches
// between (adaptation sets, stream indexes, renditions of one name), and
// into variants a player can play together (one video, one audio and the
// text and data tracks).

#include "core/mp4_exception.h"
#include "manifest/ism.h"
#include "manifest/smil_switch.h"

#include <vector>

namespace trov {

/// Tracks a player switches between.
using track_group_t = std::vector<smil_switch_t>;
/// Tracks a player plays together.
using track_variant_t = std::vector<smil_switch_t>;

/// The tie-break of two tracks that an output orders: by bitrate, name,
/// source, then track ID, so that which one comes first (a player's
/// default) never depends on the order of the manifest.
bool track_tie_less(smil_switch_t const& a, smil_switch_t const& b);

/// The order of the tracks of one group: by type, then track_tie_less.
bool track_group_less(smil_switch_t const& a, smil_switch_t const& b);

/// Puts each track, in order, into the first group whose first track
/// matches it, or into a new group at the end. Smooth and HDS match equal
/// names; HLS also equal trick-mode marking; MPEG-DASH (and every other
/// delivery) also the same protection and default key id, and under a video
/// first track the same trick-mode marking and display aspect ratios that
/// agree within about 2 percent. Each group is then ordered by
/// track_group_less.
std::vector<track_group_t> group_tracks(ism_t const& ism,
                                        std::vector<smil_switch_t> const& tracks,
                                        playout_format_t delivery);

/// One variant per video track (with an audio track each: the first video
/// the first audio, each later video the next audio or, once they run out,
/// the last), else one per audio track, else one of the text and data
/// tracks alone. Every variant starts with the tracks of the first data,
/// caption and subtitle groups. Further groups of a class are in none.
std::vector<track_variant_t>
make_track_variants(std::vector<track_group_t> const& groups);

} // namespace trov

#endif
