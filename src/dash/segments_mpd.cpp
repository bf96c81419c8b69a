// The MPD model these write through is not built yet.
#include "dash/segments_mpd.h"

#include "core/mp4_exception.h"

namespace trov {

void write_segments_mpd(indent_writer_t&, segmenter_t const&)
{
  TROV_NOT_YET("trov::write_segments_mpd");
}

unique_buckets_ptr create_fragment_file_mpd_bucket(mp4_process_context_t&, segmenter_t const&)
{
  TROV_NOT_YET("trov::create_fragment_file_mpd_bucket");
}

} // namespace trov
