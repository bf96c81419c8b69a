#ifndef QUILLON_DRM_CPIX_DRM_H
#define QUILLON_DRM_CPIX_DRM_H

// The DRM systems a content-protection document can name, the deliveries
// (playout formats) that signal them, and the PSSH lookup with which every
// generator of signalling starts.

#include "core/mp4_types.h"
#include "mp4/mp4_protection.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <string>

namespace trov {

/// The deliveries; 0 stands for outputs of no particular delivery
/// (progressive output and the whole-file packager).
enum playout_format_t : uint32_t
{
  playout_format_none = 0,
  playout_format_mpd = 1,
  playout_format_hls = 2,
  playout_format_iss = 3,
  playout_format_hds = 4
};

/// "MPD", "HLS", "ISS", "HDS"; "<unknown>" for anything else (0 included).
char const* playout_format_name(uint32_t playout_format);

namespace cpix {

// DRM system ids, as their owners publish them.
inline constexpr uint128_t clearkey_system_id(0x1077efecc0b24d02ull,
                                              0xace33c1e52e2fb4bull);
inline constexpr uint128_t adobe_access_system_id(0xf239e769efa34850ull,
                                                  0x9c16a903c6932efbull);
inline constexpr uint128_t marlin_system_id(0x5e629af538da4063ull,
                                            0x897797ffbd9902d4ull);
inline constexpr uint128_t viewright_system_id(0x9a27dd82fde24725ull,
                                               0x8cbc4234aa06ec09ull);
inline constexpr uint128_t widevine_system_id(0xedef8ba979d64aceull,
                                              0xa3c827dcd51d21edull);
inline constexpr uint128_t irdeto_system_id(0x80a6be7e14484c37ull,
                                            0x9e70d5aebe04c8d2ull);
inline constexpr uint128_t latens_system_id(0x279fe473512c48feull,
                                            0xade8d176fee6b40full);
inline constexpr uint128_t viaccess_orca_system_id(0xb4413586c58cffb0ull,
                                                   0x94a5d4896c1af6c3ull);
inline constexpr uint128_t fairplay_system_id(0x94ce86fb07ff4f43ull,
                                              0xadb893d2fa968ca2ull);
/// Plain AES-128 (whole-segment HLS encryption).
inline constexpr uint128_t aes_128_system_id(0x81376844f976481eull,
                                             0xa84ecc25d39b0b33ull);
// PlayReady: trov::playready_system_id (mp4/mp4_protection.h).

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
