#ifndef QUILLON_TIMED_TEXT_MUX_TTML_H
#define QUILLON_TIMED_TEXT_MUX_TTML_H

// Joining the TTML samples of a stretch of a subtitle track into one timed
// TTML document sample. Every output that carries TTML in ISO-BMFF needs
// it.

#include "core/mp4_process_context.h"
#include "io/bucket_writer.h"
#include "mp4/model/mp4_sample_table.h"
#include "timed_text/ttml_util.h"

#include <cstdint>
#include <vector>

namespace trov {

/// The time expression of explicit clock times in the written document
/// (ttml_t::clock_time).
constexpr uint32_t ttml_clock_time = 1;

/// The largest duration one sample can carry.
constexpr uint64_t ttml_max_sample_duration = UINT32_MAX;

/// The smallest media-data bucket the TTML sample writers allocate.
constexpr uint64_t ttml_min_bucket_size = 16384;

/// Appends to `samples` one sync sample at `dts` lasting `duration` (at most
/// ttml_max_sample_duration) whose bytes, written through `writer` into the
/// samples' media data, are the XML declaration and the compact document
/// of `ttml` with `cues`.
void write_ttml_sample(bucket_writer& writer, fragment_samples_t& samples,
                       ttml_t const& ttml, std::vector<ttml_t::cue_t> const& cues,
                       uint32_t time_expression, uint64_t dts, uint32_t duration,
                       uint32_t description);

/// A new table holding the TTML samples of `table` (consumed) as one
/// document covering the table's time range, written with
/// `time_expression` (a ttml_t::time_expression_t other than no_timing).
/// A range longer than a sample duration can say repeats the document in
/// as many samples as it needs. The result carries no no-timing kind.
sample_table_t mux_ttml(mp4_process_context_t& context, sample_table_t table,
                        uint32_t time_expression);

} // namespace trov

#endif
