#ifndef QUILLON_DASH_MPD_ADAPTATION_SET_FINISH_H
#define QUILLON_DASH_MPD_ADAPTATION_SET_FINISH_H

// The finishing pass over the AdaptationSets of an MPD, before it is
// written: what all Representations of a set share is said once, on the set
// (a player reads it there), with the ranges a player chooses by; the
// thumbnail-tile property goes where DASH-IF thumbnail players look for it;
// trick-mode properties name the set they are the fast version of.

#include "mpd/mpd_model.h"

#include <string>
#include <vector>

namespace trov {

/// Moves the attributes and elements that every Representation shares up to
/// the AdaptationSet and sets its bandwidth, display-size and frame-rate
/// ranges. A set without Representations is left alone; a set that already
/// holds a shared attribute fails with TROV_500 naming it.
void update_adaptation_attributes(mpd::adaptation_set_t& adaptation_set);

/// Moves a hoisted thumbnail-tile EssentialProperty down to the set's only
/// Representation and, for a set with a segment template, makes the set's
/// MIME type "image/jpeg". Tiles of more than one Representation, or next to
/// other EssentialProperties, are refused as damaged media (TROV_415).
void update_thumbnail_tile_props(mpd::adaptation_set_t& adaptation_set);

/// The id of the first other AdaptationSet of the Period in the same group:
/// the set a trick-mode set is the fast version of; empty when there is
/// none.
std::string
find_main_adaptation_set_id(mpd::adaptation_set_t const& adaptation_set,
                            std::vector<mpd::adaptation_set_t> const& adaptation_sets);

/// Fills the empty value of each trick-mode EssentialProperty left on an
/// AdaptationSet with find_main_adaptation_set_id.
void update_trick_mode_props(std::vector<mpd::adaptation_set_t>& adaptation_sets);

} // namespace trov

#endif
