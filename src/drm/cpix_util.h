#ifndef QUILLON_DRM_CPIX_UTIL_H
#define QUILLON_DRM_CPIX_UTIL_H

// Small helpers around content keys that the document reader, the key
// providers and every encrypting output share: IVs from text, the IV of a
// key that names none, the protection record of a track and its default
// key id, and key ids as hexadecimal text.

#include "core/cpix_content_key.h"
#include "core/mp4_types.h"
#include "drm/cpix_result.h"
#include "mp4/model/sinf_schi.h"
#include "mp4/mp4_records_protection.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace trov {

/// The first 8 bytes of the IV that encryption starts with when a key names
/// none; the last 8 bytes are zero. A fixed setting of this installation:
/// every request and every process uses the same value.
constexpr uint64_t default_base_iv_high = 0x6a5c1f3e9b2d4870ull;

/// The IV of the hexadecimal text [first, last): two digits a byte, 8 or 16
/// bytes, first byte most significant; 8 bytes are followed by 8 zero
/// bytes. An odd digit count fails with TROV_415 "Trailing hex16
/// character", another byte count with TROV_500 "unexpected IV size (must
/// be 8 or 16)".
uint128_t parse_iv_hex(char const* first, char const* last);

/// The same for base64 text [first, last) (white space between groups of
/// four skipped); the same size rule and placement.
uint128_t parse_iv_base64(char const* first, char const* last);

/// The key's explicit IV; without one the built-in base IV
/// (default_base_iv_high followed by 8 zero bytes).
uint128_t get_iv_or_default(cpix::content_key_t const& key);
uint128_t get_iv_or_default(cpix::cpix_result_t const& key);

/// The key's explicit IV; without one 16 fresh random bytes, first byte
/// most significant (a new value on every call).
uint128_t get_iv_or_random(cpix::content_key_t const& key);
uint128_t get_iv_or_random(cpix::cpix_result_t const& key);

/// The default key id of the record's track-encryption box (tenc, or its
/// PIFF 'uuid' form); zero when the scheme information has none. Scheme
/// information that breaks the schi checks fails with them (TROV_500).
uint128_t get_default_kid(sinf_t const& sinf);

// get_opt_sinf(trak_t const&), the protection record that protects a
// track, lives beside the scheme-information view (mp4/model/sinf_schi.h,
// included above).

/// The 16 key-id bytes at `kid` as 32 upper-case hexadecimal digits, first
/// byte first, without hyphens.
std::string kid_to_hex(uint8_t const* kid);

/// The same for a key id held as a value (its first byte most significant).
std::string kid_to_hex(uint128_t const& kid);

} // namespace trov

#endif
