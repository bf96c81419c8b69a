// The metadata-list reader that the sample loader calls; not built yet.
#include "manifest/load_samples.h"

#include "core/mp4_exception.h"

namespace trov {

sample_table_t load_samples_meta(mp4_process_context_t&, unique_buckets_ptr,
                                 ism_input_t const&)
{
  TROV_NOT_YET("trov::load_samples_meta");
}

} // namespace trov
