// Re-timing untimed TTML comes with the TTML writer; until then it fails
// loudly.

#include "timed_text/insert_ttml_timing.h"

#include "core/mp4_exception.h"

namespace trov {

sample_table_t insert_ttml_timing(mp4_process_context_t&, sample_table_t,
                                  uint32_t)
{
  TROV_NOT_YET("trov::insert_ttml_timing");
}

} // namespace trov
