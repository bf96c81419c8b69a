#ifndef QUILLON_MP4_XFRM_FOURCC_H
#define QUILLON_MP4_XFRM_FOURCC_H

// Retyping a track's sample descriptions for players that know the
// content under another code: TTML subtitles as a 'text' track of 'dfxp'
// entries, and AVC with its parameter sets in band ('avc3').

#include "mp4/mp4_sample_table.h"
#include "mp4/mp4_track.h"

namespace trov {

/// The track becomes a text track (handler 'text' with its default name)
/// and every 'stpp' entry a 'dfxp' entry (entries are cloned, never
/// changed in place).
void xfrm_fourcc_stpp_to_dfxp(trak_t& trak);

/// A text track of TTML ('dfxp' entries, unprotected) becomes a subtitle
/// track (handler 'subt' with its default name, an empty subtitle media
/// header) whose 'dfxp' entries are new 'stpp' entries with the same data
/// reference and bit rates.
void xfrm_fourcc_dfxp_to_stpp(trak_t& trak);

/// Every protection record of scheme 'piff' becomes scheme 'cenc' 1.0 whose
/// scheme information is the track-encryption box in its Common Encryption
/// form. Damaged scheme information fails with TROV_415.
void xfrm_piff_to_cenc(trak_t& trak);

/// Every 'avc1' entry becomes 'avc3' and every 'avc2' entry 'avc4'
/// (cloned); the configuration record stays.
void xfrm_fourcc_avc1_to_avc3(trak_t& trak);

/// Puts the parameter sets of each sample's entry in front of the sample's
/// data at every sync sample. Defined by the sample transforms of the drm
/// area (drm/bucket_xfrm.cpp), which rewrite the data lazily.
void xfrm_samples_avc1_to_avc3(sample_table_t& table);

} // namespace trov

#endif
