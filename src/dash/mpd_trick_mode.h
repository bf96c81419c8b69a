#ifndef QUILLON_DASH_MPD_TRICK_MODE_H
#define QUILLON_DASH_MPD_TRICK_MODE_H

// Trick-play AdaptationSets: with a fixed GOP every video set gets a copy
// whose Representations carry one frame per group of pictures (the key
// frames), for fast forward and rewind; its segment requests name the
// trick mode in the Representation id.

#include "core/mp4_types.h"
#include "mpd/mpd_model.h"

namespace trov {

/// Appends, to every Period, a trick-play copy of each of its video
/// AdaptationSets (ids counting on after the Period's last set).
/// `fixed_gop` (seconds) must not be zero (TROV_500).
void add_trick_mode(mpd::mpd_t& mpd, frac32_t const& fixed_gop);

/// Makes a copy of a video AdaptationSet its trick-play form: no CEA-608
/// captions, and Representations of one frame per GOP that need no other
/// frame, marked with the trickmode property of the original set's id and
/// ids ending in "(mode=trik)".
void make_trick_mode_adaptation_set(mpd::adaptation_set_t& adaptation_set,
                                    frac32_t const& fixed_gop);

} // namespace trov

#endif
