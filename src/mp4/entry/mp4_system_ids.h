/*
 * Provides the 128-bit DRM system ids as compile-time constants, each built from two 64-bit halves
 * of its UUID. Being inline, they can be defined in this header and still be one object across the
 * program. There is no lookup here: code that needs an id compares against the constant.
 */
#ifndef QUILLON_MP4_ENTRY_MP4_SYSTEM_IDS_H
#define QUILLON_MP4_ENTRY_MP4_SYSTEM_IDS_H

// The ids of the DRM systems that protection-system headers (pssh) name,
// as their owners publish them.

#include "core/mp4_types.h"

namespace trov {

/// PlayReady, 9a04f079-9840-4286-ab92-e65be0885f95.
inline constexpr uint128_t playready_system_id(0x9a04f07998404286ull,
                                               0xab92e65be0885f95ull);
// In printed form 1077efec-c0b2-4d02-ace3-3c1e52e2fb4b: the first half holds the first three
// groups, the second the last two.
inline constexpr uint128_t clearkey_system_id(0x1077efecc0b24d02ull,
                                              0xace33c1e52e2fb4bull);
inline constexpr uint128_t adobe_access_system_id(0xf239e769efa34850ull,
                                                  0x9c16a903c6932efbull);
inline constexpr uint128_t marlin_system_id(0x5e629af538da4063ull,
                                            0x897797ffbd9902d4ull);
inline constexpr uint128_t viewright_system_id(0x9a27dd82fde24725ull,
                                               0x8cbc4234aa06ec09ull);
// Split the same way, edef8ba9-79d6-4ace and a3c8-27dcd51d21ed; swapping the halves would give a
// different id.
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

} // namespace trov

#endif
