#ifndef QUILLON_DRM_CPIX_ISM_H
#define QUILLON_DRM_CPIX_ISM_H

// Content-protection documents built from the server manifest itself, when
// it names no CPIX URL: the keys and DRM systems that encrypt one playout
// format, from the manifest's DRM groups, its PSSH list and the key ids of
// input that is already protected; and the keys that decrypt protected
// input, from the manifest's key list.

#include "core/cpix_content_key.h"
#include "core/mp4_types.h"
#include "drm/cpix.h"
#include "drm/cpix_drm.h"
#include "manifest/ism.h"
#include "manifest/ism_drm.h"

#include <cstdint>
#include <vector>

namespace trov {
namespace cpix {

/// The document that encrypts `playout_format` (0 none in particular, 1
/// MPEG-DASH, 2 HLS, 3 Smooth Streaming, 4 HDS): content keys sorted by key
/// id, DRM systems sorted by system id then key id; none when there is no
/// key. `companion` (MPEG-DASH) adds the Widevine and Marlin companions of
/// a lone PlayReady system. Fails with TROV_500 on conflicting key ids,
/// CEKs or IVs in the manifest, and with the format's forbidden code
/// (TROV_MPD_FORBIDDEN, TROV_HLS_FORBIDDEN, TROV_ISS_FORBIDDEN,
/// TROV_HDS_FORBIDDEN) when the manifest configures DRM and its playout
/// option for the format is "false", or there is no DRM system for the
/// format and the option is not "clear".
optional<cpix_t> create_encrypt_cpix(ism_t const& ism,
                                     playout_format_t playout_format,
                                     bool companion);

/// The document that decrypts input with the manifest's keys: one content
/// key per distinct key id (the first entry's CEK wins; an entry without
/// key id has the zero key id), sorted; none without keys.
optional<cpix_t> create_decrypt_cpix(std::vector<ism_key_pair_t> const& keys);

namespace detail {

/// The key id of a configured DRM type: its own, else the one of the DRM
/// types that share its CEK (TROV_500 "Conflicting KIDs found while trying
/// to resolve CEK" when they disagree), else the zero key id; none when the
/// type has neither key id nor CEK or is not configured.
optional<uint128_t> resolve_drm_kid(ism_t const& ism, drm_type_t drm_type);

/// The IV that the DRM types of one playout format give key id `kid`:
/// none when no type of the format has that key id, else the IV they
/// agree on, which may be absent. TROV_500 "Conflicting IVs for KID <kid>
/// in playout format <name>" when two differ.
optional<optional<uint128_t>> resolve_iv_for_playout(ism_t const& ism,
                                                     playout_format_t playout_format,
                                                     uint128_t const& kid);

/// The IV of key id `kid` in a playout format; for format 0, the one that
/// every format agrees on (TROV_500 "Conflicting IV settings between
/// playout formats for KID <kid>" otherwise).
optional<uint128_t> resolve_iv(ism_t const& ism,
                               playout_format_t playout_format,
                               uint128_t const& kid);

/// The content key of key id `kid` in a playout format: the scheme of
/// protected input with that key id (when the manifest has no decryption
/// keys), the CEK and the IV of the DRM types of the format (TROV_500
/// "Conflicting CEKs for KID <kid>" when two CEKs differ).
content_key_t resolve_content_key(ism_t const& ism,
                                  playout_format_t playout_format,
                                  uint128_t const& kid);

} // namespace detail
} // namespace cpix
} // namespace trov

#endif
