#ifndef QUILLON_MP4_MODEL_TRAK_DECRYPT_H
#define QUILLON_MP4_MODEL_TRAK_DECRYPT_H

// Removing the protection from the sample descriptions of a track whose
// keys the request holds, so that the track describes clear media.

#include "core/mp4_process_context.h"
#include "mp4/model/mp4_track.h"

namespace trov {

/// For each sample entry of `trak` that carries a protection scheme with a
/// cipher mode: its key id (the tenc default KID; all zeros for 'adkm') is
/// looked up with the context's decrypt-key lookup, and when a key is found
/// the entry takes its original code and loses its protection records. An
/// entry without a key stays protected. A Common Encryption or PIFF entry
/// without a track-encryption box fails with "schi.tenc_ != schi.end()"
/// (TROV_500); the track is unchanged when a check fails.
void xfrm_decrypt(mp4_process_context_t const& context, trak_t& trak);

} // namespace trov

#endif
