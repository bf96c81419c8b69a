#ifndef QUILLON_TIMED_TEXT_INSERT_TTML_TIMING_H
#define QUILLON_TIMED_TEXT_INSERT_TTML_TIMING_H

// Giving an untimed TTML track (one that carries the no-timing kind) the
// times of its samples. Not built yet: it fails loudly, naming itself.

#include "core/mp4_process_context.h"
#include "mp4/mp4_sample_table.h"

#include <cstdint>

namespace trov {

/// A new table whose TTML samples carry explicit times in the given time
/// expression; `table` is consumed and must carry the no-timing kind.
sample_table_t insert_ttml_timing(mp4_process_context_t& context,
                                  sample_table_t table,
                                  uint32_t time_expression);

} // namespace trov

#endif
