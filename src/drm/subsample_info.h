#ifndef QUILLON_DRM_SUBSAMPLE_INFO_H
#define QUILLON_DRM_SUBSAMPLE_INFO_H

// Splitting samples into the units that sub-sample encryption and the subs
// box describe (NAL units, OBUs, VP9 frames).

#include "mp4/mp4_fragment_samples.h"
#include "mp4/mp4_track.h"

namespace trov {

/// Sets the unit list of every sample whose sample entry has a splitter
/// (AVC, HEVC, VP9, AV1); other samples keep theirs.
void create_subsample_info(fragment_samples_t& fragment_samples,
                           trak_t const& trak);

} // namespace trov

#endif
