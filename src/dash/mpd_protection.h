#ifndef QUILLON_DASH_MPD_PROTECTION_H
#define QUILLON_DASH_MPD_PROTECTION_H

// Encryption as an MPD announces it: the clear audio and video of the
// presentation are protected with the content keys of the MPEG-DASH CPIX
// document, and each protected AdaptationSet names its Common Encryption
// scheme and key id, then the DRM systems that hold the key.

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "drm/cpix.h"
#include "manifest/ism.h"
#include "mp4/model/mp4_track.h"
#include "mpd/mpd_model.h"

#include <vector>

namespace trov {

class create_client_manifest;

/// Gets the CPIX document of MPEG-DASH playout for the whole presentation
/// and protects each clear audio or video track of `source` with the key it
/// selects (under the key's scheme, else "cenc"). Returns the document;
/// none when there is nothing to encrypt. Provider, evaluation and key
/// failures pass through.
optional<cpix::cpix_t> protect_mpd_tracks(mp4_process_context_t& context,
                                          ism_t const& ism,
                                          create_client_manifest& source);

/// Adds to the AdaptationSet the ContentProtection descriptors of a
/// protected track: Common Encryption with its scheme and default KID, then
/// one per DRM system of that key in `document` that signals to MPEG-DASH
/// (with the PSSH inline when `include_pssh`). A clear track adds nothing.
void add_content_protection(mpd::adaptation_set_t& adaptation_set,
                            trak_t const& trak, cpix::cpix_t const& document,
                            bool include_pssh);

} // namespace trov

#endif
