// Publishing-point operations that are not built yet: each fails loudly,
// naming itself, until its own file replaces it here.

#include "hls/mpegts_mux.h"
#include "live/pubpoint_purge.h"

namespace trov {

int pubpoint_purge(mp4_process_context_t&)
{
  TROV_NOT_YET("trov::pubpoint_purge");
}

void load_metadata(mp4_process_context_t&, std::vector<emsg_t>&,
                   sample_table_t const&)
{
  TROV_NOT_YET("trov::load_metadata");
}

} // namespace trov
