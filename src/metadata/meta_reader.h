#ifndef QUILLON_METADATA_META_READER_H
#define QUILLON_METADATA_META_READER_H

// Reading a ".meta" list of timed ID3 tag files as an input of a
// presentation: one timed-metadata track.

#include "core/mp4_process_context.h"
#include "io/output_buckets.h"
#include "manifest/ism.h"
#include "manifest/ism_input.h"
#include "mp4/model/mp4_sample_table.h"

namespace trov {

/// Appends the timed-metadata track of the ".meta" list the input names
/// when its filter accepts it.
void ism_add_meta(mp4_process_context_t& context, ism_t& ism,
                  ism_input_t const& input);

/// The timed-metadata track of a .meta list of ID3 tag files.
sample_table_t load_samples_meta(mp4_process_context_t& context, unique_buckets_ptr buckets,
                                 ism_input_t const& input);

} // namespace trov

#endif
