// The transport-stream reader that the sample loader calls; its
// demultiplexer is not built yet.
#include "input/ism_add_readers.h"

#include "core/mp4_exception.h"

namespace trov {

std::vector<std::shared_ptr<sample_table_t>> load_samples_ts(mp4_process_context_t&,
                                                             unique_buckets_ptr,
                                                             ism_input_t const&)
{
  TROV_NOT_YET("trov::load_samples_ts");
}

} // namespace trov
