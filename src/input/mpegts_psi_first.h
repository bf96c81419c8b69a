#ifndef QUILLON_INPUT_MPEGTS_PSI_FIRST_H
#define QUILLON_INPUT_MPEGTS_PSI_FIRST_H

// A transport stream cut out of a longer one (a recording, an HLS segment)
// may carry media packets before its first PAT: the demultiplexer would
// drop them, not knowing their PIDs yet.

#include "io/output_buckets.h"

namespace trov {

/// Puts a copy of the first PAT and its PMT in front of `buckets` when they
/// do not already start there; without them the bytes stay as they are.
/// The media packets inside the copied range are dropped there (no loader
/// exists yet) and read at their own place.
void prepend_psi(unique_buckets_ptr& buckets);

} // namespace trov

#endif
