#include "metadata/ism_metadata.h"

#include "core/mp4_exception.h"
#include "manifest/ism.h"

namespace trov {

std::vector<emsg_t> load_ism_metadata(mp4_process_context_t& /* context */,
                                      ism_t const& ism)
{
  for(smil_switch_t const& track : ism.tracks_)
  {
    if(is_meta(track.trak_))
      TROV_NOT_YET("trov::load_ism_metadata");
  }
  return std::vector<emsg_t>();
}

} // namespace trov
