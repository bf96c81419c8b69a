// Writers of this area that are not built yet: each fails loudly, naming
// itself, until its own file replaces it here.

#include "subtitle/output_ttml.h"

namespace trov {

trov_result output_ttml(mp4_process_context_t&, ism_t&,
                        char const*, char const*)
{
  TROV_NOT_YET("trov::output_ttml");
}

} // namespace trov
