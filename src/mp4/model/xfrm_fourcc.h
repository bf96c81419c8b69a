#ifndef QUILLON_MP4_MODEL_XFRM_FOURCC_H
#define QUILLON_MP4_MODEL_XFRM_FOURCC_H

// Retyping a track's sample descriptions for players that know the
// content under another code: TTML subtitles as a 'text' track of 'dfxp'
// entries, and AVC with its parameter sets in band ('avc3').

#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"

namespace trov {

/// A subtitle track of TTML ('stpp' entries, unprotected) becomes a text
/// track (handler 'text' with its default name, no subtitle media header)
/// whose 'stpp' entries are new 'dfxp' entries with the same data reference
/// and bit rates. A protected entry fails with TROV_415.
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

/// Whether the entry's own code is 'avc1' or 'avc3'.
bool is_avc_entry(sample_entry_t const& entry);

/// Whether some entry of the track has the code 'avc1'.
bool has_avc1_entry(trak_t const& trak);

/// A video track with 'avc1' entries gets one 'avc3' entry instead of all
/// its AVC entries: a copy of the first, merged with every later one (the
/// larger width and height, profile and level; the profile compatibility
/// flags all of them set). The samples must carry their parameter sets in
/// band and refer to description 1: see xfrm_samples_avc1_to_avc3, run
/// before this on the same track. Entries of unequal NAL unit length fail
/// with TROV_415. A track without 'avc1' entries is left as it is.
void xfrm_fourcc_avc1_to_avc3(trak_t& trak);

} // namespace trov

#endif
