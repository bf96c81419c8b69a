// The splitters come with the encryption transforms; until then asking for
// them fails loudly.

#include "drm/subsample_info.h"

#include "core/mp4_exception.h"

namespace trov {

void create_subsample_info(fragment_samples_t&, trak_t const&)
{
  TROV_NOT_YET("trov::create_subsample_info");
}

} // namespace trov
