// The WebVTT and SRT reader that the sample loader calls; not built yet.
#include "timed_text/load_subtitle_file.h"

#include "core/mp4_exception.h"

namespace trov {

std::shared_ptr<sample_table_t> load_webvtt_file(mp4_process_context_t&, unique_buckets_ptr)
{
  TROV_NOT_YET("trov::load_webvtt_file");
}

} // namespace trov
