#ifndef QUILLON_PROGRESSIVE_OUTPUT_MOV_H
#define QUILLON_PROGRESSIVE_OUTPUT_MOV_H

// Progressive (non-fragmented) MP4 output.

#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_writer_options.h"

#include <memory>
#include <vector>

namespace trov {

/// Writes one progressive MP4 file (ftyp, moov, mdat) of the manifest's
/// tracks into the context's response buckets. Failures are thrown.
void output_mov(mp4_process_context_t& context, ism_t& ism,
                mp4_writer_options_t const& options);

/// The file of sample tables already loaded for the manifest's tracks, one
/// output track per table in order (what output_mov does once it has loaded
/// them). The tables are consumed. Without a table fails with TROV_400
/// "Output file <manifest URL> must have at least one track".
void output_mov_tables(mp4_process_context_t& context, ism_t const& ism,
                       std::vector<std::shared_ptr<sample_table_t>> tables,
                       mp4_writer_options_t const& options);

} // namespace trov

#endif
