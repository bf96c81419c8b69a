// Writers of this area that are not built yet: each fails loudly, naming
// itself, until its own file replaces it here.

#include "hls/output_aac.h"
#include "hls/output_ts.h"

namespace trov {

trov_result output_ts(mp4_process_context_t&, ism_t&, char const*, char const*)
{
  TROV_NOT_YET("trov::output_ts");
}

trov_result output_aac(mp4_process_context_t&, ism_t&, char const*, char const*)
{
  TROV_NOT_YET("trov::output_aac");
}

} // namespace trov
