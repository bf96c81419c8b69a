// Live publishing points are not part of the library yet: their
// presentation fails loudly.
#include "live/client_manifest_db.h"

#include "input/client_manifest_create.h"

namespace trov {

std::unique_ptr<create_client_manifest>
create_client_manifest_db(mp4_process_context_t&, ism_t&, output_kind_t)
{
  TROV_NOT_YET("trov::create_client_manifest_db");
}

void register_client_manifest_db()
{
  set_publishing_point_builder(&create_client_manifest_db);
}

} // namespace trov
