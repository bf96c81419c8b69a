#ifndef QUILLON_SMOOTH_HDS_OUTPUT_MOV_H
#define QUILLON_SMOOTH_HDS_OUTPUT_MOV_H

// Progressive (non-fragmented) MP4 output.

#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "mp4/mp4_writer_options.h"

namespace trov {

/// Writes one progressive MP4 file (ftyp, moov, mdat) of the manifest's
/// tracks into the context's response buckets. Failures are thrown.
void output_mov(mp4_process_context_t& context, ism_t& ism,
                mp4_writer_options_t const& options);

} // namespace trov

#endif
