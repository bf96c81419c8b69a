#ifndef QUILLON_PROGRESSIVE_MP4_FRAGMENT_FILE_KEYS_H
#define QUILLON_PROGRESSIVE_MP4_FRAGMENT_FILE_KEYS_H

// Protecting the tracks of a whole fragmented file with the keys of a
// content-protection document, and the protection headers its movie
// announces.

#include "core/mp4_types.h"
#include "drm/cpix.h"
#include "drm/cpix_result.h"
#include "manifest/ism.h"
#include "mp4/model/mp4_movie.h"
#include "mp4/model/mp4_track.h"

#include <vector>

namespace trov {

/// Protects `trak` with the document's key for it (the key of its default
/// key id when it is already protected, else the one its usage rules
/// select) under the PIFF scheme; a zero `iv` takes the key's IV, so that
/// every track of the file shares the first keyed track's IV; the key's
/// PlayReady header joins the movie's (add_key_pssh). A track without a key
/// stays as it is; a key without its content key is refused as the
/// document's source deserves (require_cek for `playout_format`).
void apply_cpix_keys(moov_t& moov, trak_t& trak, ism_t const& ism,
                     playout_format_t playout_format,
                     cpix::cpix_t const& document, uint128_t& iv);

/// Adds the PlayReady protection header of `key` (when it has one) to
/// `psshs`, keeping those of the other tracks' keys: a file whose tracks
/// have different keys must announce each of them. Headers of other DRM
/// systems are not used in this file.
void add_key_pssh(std::vector<pssh_t>& psshs, cpix::cpix_result_t const& key);

} // namespace trov

#endif
