// The reader of HLS playlists is not part of the library yet: adding such an
// input fails loudly.
#include "input/ism_add_readers.h"

#include "core/mp4_exception.h"

namespace trov {

void ism_add_m3u8(mp4_process_context_t&, ism_t&, ism_input_t const&)
{
  TROV_NOT_YET("trov::ism_add_m3u8");
}

} // namespace trov
