#ifndef QUILLON_DRM_XFRM_TRAK_H
#define QUILLON_DRM_XFRM_TRAK_H

// Protecting a track's sample entries with a protection scheme and a key id
// before its fragments are encrypted; encrypting and decrypting the samples
// of its fragments. Keys reach these transforms only as coders from the
// processing context's key lookups.

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_writer_options.h"

#include <cstdint>

namespace trov {

/// Protects every sample entry of `trak` with `scheme_type` (cenc, cens,
/// cbc1, cbcs or piff), the key id `kid` and the first IV `iv` (the
/// constant IV of cbcs). Pattern schemes on other than video tracks get no
/// pattern (crypt and skip 0). Other schemes fail "Unsupported scheme_type"
/// (TROV_500) and change nothing.
void xfrm_trak(trak_t& trak, uint32_t scheme_type, uint128_t const& kid,
               uint128_t const& iv);

/// Encrypts the samples of one sample description of a protected track
/// (see xfrm_encrypt): checks the track-encryption box against the scheme,
/// takes the encoder from the context's encrypt-key lookup (none fails
/// "aes"), writes the auxiliary records and wraps the media data in
/// encrypting transforms. A track-encryption box that marks the samples
/// clear leaves the fragment as it is.
void xfrm_encrypt_cenc(mp4_process_context_t& context,
                       fragment_samples_t& fragment_samples,
                       trak_t const& trak, uint128_t& iv,
                       mp4_writer_options_t const& options);

/// Decrypts the samples of the fragment, run by run of one sample
/// description: Common Encryption and PIFF through decrypting transforms,
/// Adobe Access at once. A run whose key the context does not hold stays
/// encrypted; the sample entries of decrypted runs lose their protection.
void xfrm_decrypt_samples(mp4_process_context_t& context,
                          fragment_samples_t& fragment_samples, trak_t& trak);

/// The Common Encryption decryptor of one run of samples sharing a sample
/// description. cbcs input without auxiliary data gets its ranges from the
/// sample data.
void xfrm_decrypt_cenc(mp4_process_context_t& context, trak_t& trak,
                       fragment_samples_t& run);

/// The Adobe Access decryptor of one run: each sample carries a header
/// byte and, when encrypted, its IV and padded CBC data.
void xfrm_decrypt_adkm(mp4_process_context_t& context, trak_t& trak,
                       fragment_samples_t& run);

} // namespace trov

#endif
