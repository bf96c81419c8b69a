// Writers of this area that are not built yet: each fails loudly, naming
// itself, until its own file replaces it here.

#include "dash/output_jpg.h"

namespace trov {

trov_result output_jpg(mp4_process_context_t&, ism_t&, char const*, char const*)
{
  TROV_NOT_YET("trov::output_jpg");
}

} // namespace trov
