#ifndef QUILLON_MP4_ENTRY_MP4_PROTECTION_H
#define QUILLON_MP4_ENTRY_MP4_PROTECTION_H

// Operations on the protection records: the track-encryption defaults of a
// scheme, the scheme-type helpers, and keeping a movie's list of
// protection-system headers ordered and free of repeats. Marking a sample
// entry as protected lives here too (sample_entry_t::add_sinf and
// add_sinf_from_tenc, which picks between the tenc serialisers of
// mp4_writer_protection.h).

#include "core/mp4_exception.h"
#include "core/mp4_types.h"
#include "mp4/entry/mp4_system_ids.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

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
