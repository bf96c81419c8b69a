#ifndef QUILLON_DRM_XFRM_ENCRYPT_H
#define QUILLON_DRM_XFRM_ENCRYPT_H

// Encrypting the samples of a fragment of a protected track.

#include "core/mp4_process_context.h"
#include "core/mp4_types.h"
#include "mp4/mp4_fragment_samples.h"
#include "mp4/mp4_track.h"
#include "mp4/mp4_writer_options.h"

namespace trov {

/// Encrypts the samples (of one sample description of `trak`, whose entry
/// carries the scheme) in place and attaches their auxiliary information.
/// `iv` is the first sample's IV and comes back as the one after the last
/// sample. Fails with TROV_NOT_IMPLEMENTED until the encryption transforms
/// exist.
void xfrm_encrypt(mp4_process_context_t& context, fragment_samples_t& samples,
                  trak_t const& trak, uint128_t& iv,
                  mp4_writer_options_t const& options);

} // namespace trov

#endif
