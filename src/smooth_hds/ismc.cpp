/*
 * Constructs the manifest's records; a stream's empty timeline gets the stream's own default
 * timescale, so the two agree from the start.
 */
#include "smooth_hds/ismc.h"

#include <utility>

namespace trov {

ismc_stream_index_t::ismc_stream_index_t()
{
  timeline_.timescale_ = ismc_time_scale;
}

ismc_clip_t::ismc_clip_t(url_t url, uint64_t clip_begin, uint64_t clip_end)
  : url_(std::move(url)), clip_begin_(clip_begin), clip_end_(clip_end)
{
}

ismc_t::ismc_t(mp4_process_context_t* context) : context_(context)
{
}

} // namespace trov
