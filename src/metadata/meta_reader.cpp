// The reader of ".meta" lists comes with the ID3 reader; until then adding
// or loading such an input fails loudly.
#include "metadata/meta_reader.h"

#include "core/mp4_exception.h"

namespace trov {

void ism_add_meta(mp4_process_context_t&, ism_t&, ism_input_t const&)
{
  TROV_NOT_YET("trov::ism_add_meta");
}

sample_table_t load_samples_meta(mp4_process_context_t&, unique_buckets_ptr,
                                 ism_input_t const&)
{
  TROV_NOT_YET("trov::load_samples_meta");
}

} // namespace trov
