// Writers of this area that are not built yet: each fails loudly, naming
// itself, until its own file replaces it here.

#include "hls/output_m3u8.h"

namespace trov {

void output_m3u8(mp4_process_context_t&, ism_t&, char const*, char const*)
{
  TROV_NOT_YET("trov::output_m3u8");
}

} // namespace trov
