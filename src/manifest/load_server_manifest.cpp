#include "manifest/load_server_manifest.h"

namespace trov {

void load_server_manifest_from_url(mp4_process_context_t&, ism_t&)
{
  TROV_NOT_YET("trov::load_server_manifest_from_url");
}

void load_server_manifest(mp4_process_context_t&, ism_t&,
                          std::vector<ism_input_t> const&)
{
  TROV_NOT_YET("trov::load_server_manifest");
}

} // namespace trov
