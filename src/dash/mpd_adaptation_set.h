#ifndef QUILLON_DASH_MPD_ADAPTATION_SET_H
#define QUILLON_DASH_MPD_ADAPTATION_SET_H

// The AdaptationSets of an MPD Period: one per group of tracks a player
// switches between, with the descriptors a player chooses by (roles,
// accessibility, language, content type, picture aspect) and one
// Representation per track.

#include "manifest/ism.h"
#include "manifest/smil_switch.h"
#include "manifest/track_groups.h"
#include "mpd/mpd_model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// The track's language as an MPD writes it: a two-letter code where one
/// exists, empty when undetermined.
std::string get_mpd_language(trak_t const& trak);

/// Marks the video tracks of `tracks` with this track ID and source as
/// carrying CEA-608 captions (the kind "urn:scte:dash:cc:cea-608:2015").
void add_cea608_kind(std::vector<smil_switch_t>& tracks, uint32_t track_id,
                     url_t const& src);

/// Appends an AdaptationSet for the track's group to the Period (id: its
/// 1-based position) with the track's roles, accessibility, language,
/// group and content type, and returns it.
mpd::adaptation_set_t& add_adaptation_set(mpd::period_t& period,
                                          smil_switch_t const& track);

/// One Representation per track of the group, in order.
void output_adaptation_set_mp4(mpd::adaptation_set_t& adaptation_set,
                               track_group_t const& tracks, ism_t const& ism);

/// A ContentComponent of the track's type and language (MPEG-2 TS output).
void add_content_component(mpd::adaptation_set_t& adaptation_set,
                           smil_switch_t const& track);

} // namespace trov

#endif
