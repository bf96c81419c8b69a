#ifndef QUILLON_DRM_CPIX_DRM_H
#define QUILLON_DRM_CPIX_DRM_H

// The DRM systems a content-protection document can name, the deliveries
// (playout formats) that signal them, and the PSSH lookup with which every
// generator of signalling starts.

#include "core/mp4_types.h"
#include "manifest/ism_enums.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <string>

namespace trov {

/// "MPD", "HLS", "ISS", "HDS"; "<unknown>" for anything else (0 included).
char const* playout_format_name(playout_format_t playout_format);

namespace cpix {

// The DRM system ids (mp4/entry/mp4_protection.h), named here too, as the key
// exchange refers to them.
using trov::adobe_access_system_id;
using trov::aes_128_system_id;
using trov::clearkey_system_id;
using trov::fairplay_system_id;
using trov::irdeto_system_id;
using trov::latens_system_id;
using trov::marlin_system_id;
using trov::viaccess_orca_system_id;
using trov::viewright_system_id;
using trov::widevine_system_id;

/// "MSPR 2.0" for PlayReady, "AdobeAccess 5.0" for Adobe Access, empty for
/// every other system.
std::string default_drm_system_name(uint128_t const& system_id);

namespace detail {

/// `pssh` when present and of `system_id`; otherwise TROV_500 "No PSSH
/// available for ..." or "System ID mismatch in PSSH for ...", naming the
/// system (id and name) and the key id.
pssh_t const& get_pssh(uint128_t const& system_id, uint128_t const& kid,
                       optional<pssh_t> const& pssh);

} // namespace detail
} // namespace cpix
} // namespace trov

#endif
