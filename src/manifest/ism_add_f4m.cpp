// An F4M input needs the HDS document reader and the fetch of a stream's
// last fragment, which the library does not have yet: it fails loudly.
#include "manifest/ism_add_input.h"

#include "core/mp4_exception.h"

namespace trov {

void ism_add_f4m(mp4_process_context_t&, ism_t&, ism_input_t const&, uint32_t)
{
  TROV_NOT_YET("trov::ism_add_f4m");
}

} // namespace trov
