// Publishing-point operations that are not built yet: each fails loudly,
// naming itself, until its own file replaces it here.

#include "core/mp4_exception.h"
#include "live/pubpoint_purge.h"

namespace trov {

int pubpoint_purge(mp4_process_context_t&)
{
  TROV_NOT_YET("trov::pubpoint_purge");
}

} // namespace trov
