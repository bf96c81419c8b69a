#ifndef QUILLON_MANIFEST_ISM_ADD_READERS_H
#define QUILLON_MANIFEST_ISM_ADD_READERS_H

// Inputs whose readers live in the input area above the manifest: an HLS
// playlist, an MPEG transport stream and a list of timed ID3 metadata. The
// manifest picks the reader by the input's extension and declares them
// here; the input area defines them.

#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "manifest/ism_input.h"

namespace trov {

/// Appends the tracks of the HLS presentation the input names that its
/// filter accepts.
void ism_add_m3u8(mp4_process_context_t& context, ism_t& ism,
                  ism_input_t const& input);

/// Appends one track per elementary stream with samples of the transport
/// stream the input names that its filter accepts.
void ism_add_ts(mp4_process_context_t& context, ism_t& ism,
                ism_input_t const& input);

/// Appends the timed-metadata track of the ".meta" list the input names
/// when its filter accepts it.
void ism_add_meta(mp4_process_context_t& context, ism_t& ism,
                  ism_input_t const& input);

} // namespace trov

#endif
