#ifndef QUILLON_MANIFEST_CMAF_BRAND_H
#define QUILLON_MANIFEST_CMAF_BRAND_H

// The CMAF media-profile brand of a track (ISO/IEC 23000-19), which CMAF
// and MPEG-DASH outputs put in the segment brands and the manifest: the
// codec, resolution, frame rate and level decide whether a track fits one
// of the profiles.

#include "mp4/model/mp4_track.h"

#include <cstdint>

namespace trov {

/// The brand code of the track's profile, 0 when none applies. A codec
/// record that does not belong to the entry's code fails with TROV_500.
uint32_t get_cmaf_profile_brand(trak_t const& trak);

/// The IMSC1 brand of an 'stpp' entry ("im1t" text, "im1i" image) from its
/// MIME type's codecs parameter, else its schema location; 0 when neither
/// says or the entry is not in the TTML namespace. Another code fails with
/// TROV_500.
uint32_t get_cmaf_stpp_profile_brand(sample_entry_t const& sample_entry);

} // namespace trov

#endif
