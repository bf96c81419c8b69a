// Reading event messages out of timed-metadata samples comes with the ID3
// and SCTE-35 readers; until then it fails loudly.

#include "metadata/load_metadata.h"

#include "core/mp4_exception.h"

namespace trov {

void load_metadata(mp4_process_context_t&, std::vector<emsg_t>&, sample_table_t const&)
{
  TROV_NOT_YET("trov::load_metadata");
}

} // namespace trov
