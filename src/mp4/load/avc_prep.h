#ifndef QUILLON_MP4_LOAD_AVC_PREP_H
#define QUILLON_MP4_LOAD_AVC_PREP_H

// Cleaning of an AVC track before it is packaged: access unit delimiters
// leave 'avc1' input, filler data leaves every track, in-band parameter
// sets move into the sample entry for 'avc1' output, SEI units are coded
// again (caption messages dropped for sync-sample-only output) and every
// sample's sync flag follows its content.

#include "mp4/model/mp4_sample_table.h"
#include "mp4/mp4_writer_options.h"

#include <cstdint>
#include <vector>

struct mp4_process_context_t;

namespace trov {
namespace avc {

/// The cleaned track; `sample_table` is consumed. Reads `video_fourcc_`
/// and `sync_samples_only_` of `options`.
sample_table_t prep_avc(mp4_process_context_t& context,
                        sample_table_t sample_table,
                        mp4_writer_options_t const& options);

/// Appends an SEI payload type or size as the SEI syntax codes it: one
/// 0xFF per full 255, then the remainder.
void write_sei_value(std::vector<uint8_t>& out, uint32_t value);

} // namespace avc
} // namespace trov

#endif
