// The subtitle-file readers that the sample loader calls; not built yet.
#include "timed_text/load_subtitle_file.h"

#include "core/mp4_exception.h"

namespace trov {

sample_table_t load_ttml_file(mp4_process_context_t&, unique_buckets_ptr,
                              mp4_writer_options_t const&)
{
  TROV_NOT_YET("trov::load_ttml_file");
}

} // namespace trov
