#ifndef QUILLON_DRM_XFRM_ENCRYPT_H
#define QUILLON_DRM_XFRM_ENCRYPT_H

// Encrypting the samples of a fragment of a protected track.

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_writer_options.h"

namespace trov {

/// Encrypts the samples (of one sample description of `trak`, whose entry
/// carries the scheme, see xfrm_trak) in place and attaches their auxiliary
/// information; the bytes are encrypted when the media data is read.
/// `iv` is the first sample's IV and comes back as the one after the last
/// sample, so that consecutive fragments continue one IV sequence. Samples
/// without protection pass unchanged; a scheme other than cenc, cens,
/// cbc1, cbcs or piff fails "Unsupported encryption scheme" (TROV_500).
void xfrm_encrypt(mp4_process_context_t& context, fragment_samples_t& samples,
                  trak_t const& trak, uint128_t& iv,
                  mp4_writer_options_t const& options);

} // namespace trov

#endif
