#ifndef QUILLON_TIMED_TEXT_INSERT_TTML_TIMING_H
#define QUILLON_TIMED_TEXT_INSERT_TTML_TIMING_H

// Giving an untimed TTML track (one that carries the no-timing kind) the
// times of its samples.

#include "core/mp4_process_context.h"
#include "mp4/model/mp4_sample_table.h"

#include <cstdint>

namespace trov {

/// A new table whose TTML samples carry explicit times in the given time
/// expression, each run of samples up to the next sync sample written as
/// one document (mux_ttml); `table` is consumed and must carry the
/// no-timing kind. Runs whose data lie in another file pass unchanged.
sample_table_t insert_ttml_timing(mp4_process_context_t& context,
                                  sample_table_t table,
                                  uint32_t time_expression);

} // namespace trov

#endif
