#ifndef QUILLON_MP4_MP4_PROTECTION_H
#define QUILLON_MP4_MP4_PROTECTION_H

// Operations on the protection records: the track-encryption defaults of a
// scheme, the scheme-type helpers, and keeping a movie's list of
// protection-system headers ordered and free of repeats. Marking a sample
// entry as protected lives here too (sample_entry_t::add_sinf and
// add_sinf_from_tenc), next to the tenc serialisers it picks between.

#include "core/mp4_exception.h"
#include "core/mp4_types.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

// DRM system ids, as their owners publish them.
/// PlayReady, 9a04f079-9840-4286-ab92-e65be0885f95.
inline constexpr uint128_t playready_system_id(0x9a04f07998404286ull,
                                               0xab92e65be0885f95ull);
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

/// The track-encryption record a new track of `scheme_type` starts with:
/// cenc and piff use 8-byte per-sample IVs, cbc1 16-byte ones, cens the 1:9
/// pattern with 8-byte IVs, and cbcs the 1:9 pattern with `iv` as a 16-byte
/// constant IV (most significant byte first). Any other scheme fails with
/// "!\"Unsupported scheme_type\"" (TROV_500).
tenc_t get_default_tenc(uint32_t scheme_type, uint128_t const& default_kid,
                        uint128_t const& iv);

/// True for the Common Encryption schemes cenc, cens, cbc1 and cbcs.
bool is_cenc_scheme(uint32_t scheme_type);

/// True for the Common Encryption schemes and piff: the schemes whose
/// samples carry CENC auxiliary records.
bool is_sample_encryption_scheme(uint32_t scheme_type);

/// The scheme type a text names; anything but cenc, cens, cbc1 or cbcs
/// fails with "Invalid scheme type " and the code (TROV_500).
uint32_t parse_scheme_type(std::string const& text);

/// Drops the embedded license stores (records of type 3) from the header
/// object of a PlayReady pssh: TROV_OK when it did, TROV_NOP when the record
/// is another system's, has no data or holds no license store. A malformed
/// header object fails in its reader.
trov_result normalize_playready_pssh(pssh_t& pssh);

/// Adds a record to a list ordered by system id (pssh_t::compare) after
/// normalising it. A record equal to one in the list is not added (the
/// result is end()); one with the data of a record of its system but other
/// key ids adds the missing key ids to that record (the result points at
/// it); otherwise it is inserted in order and the result points at it.
std::vector<pssh_t>::iterator insert_pssh(std::vector<pssh_t>& psshs,
                                          pssh_t pssh);

} // namespace trov

#endif
