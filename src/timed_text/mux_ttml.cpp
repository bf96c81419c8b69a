// Joining TTML samples into one document: not built yet.
#include "timed_text/mux_ttml.h"

#include "core/mp4_exception.h"

namespace trov {

sample_table_t mux_ttml(mp4_process_context_t&, sample_table_t, uint32_t)
{
  TROV_NOT_YET("trov::mux_ttml");
}

} // namespace trov
