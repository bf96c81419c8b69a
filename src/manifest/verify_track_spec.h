#ifndef QUILLON_MANIFEST_VERIFY_TRACK_SPEC_H
#define QUILLON_MANIFEST_VERIFY_TRACK_SPEC_H

// The check of a request's track specs (movie-audio=128000-video=400000)
// against the tracks it selected.

#include "manifest/smil_switch.h"
#include "manifest/track_spec.h"

#include <vector>

namespace trov {

/// Every spec names a track of the list by its effective name, and the
/// list holds at most one audio and one video track (images, text and
/// metadata are not counted); otherwise TROV_400 "Invalid track_spec". The
/// image tracks that a selection with `images` takes along unasked answer
/// no spec. A list shorter than the specs fails with
/// "tracks.size() >= insert_track.track_specs_.size()" (TROV_500).
void verify_track_spec(insert_track_t const& insert_track,
                       std::vector<smil_switch_t> const& tracks);

} // namespace trov

#endif
