#include "input/client_manifest_create.h"

namespace trov {

std::unique_ptr<create_client_manifest>
create_client_manifest_m3u8(mp4_process_context_t&, ism_t&, output_kind_t)
{
  TROV_NOT_YET("trov::create_client_manifest_m3u8");
}

} // namespace trov
