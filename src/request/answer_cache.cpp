#include "request/answer_cache.h"

namespace trov {

namespace {

// Live segments and stored presentations' segments are kept apart, each
// from a quarter of the process's default bound until the configuration
// sets its own.
track_index_cache_t& segment_cache(bool live)
{
  static track_index_cache_t live_cache(track_index_cache_t::default_max_entries,
                                        track_index_cache_t::default_max_bytes / 4);
  static track_index_cache_t stored_cache(track_index_cache_t::default_max_entries,
                                          track_index_cache_t::default_max_bytes / 4);
  return live ? live_cache : stored_cache;
}

} // namespace

track_index_cache_t& live_segment_cache()
{
  return segment_cache(true);
}

track_index_cache_t& stored_segment_cache()
{
  return segment_cache(false);
}

void set_segment_cache_limit(track_index_cache_t& cache, std::size_t max_bytes)
{
  cache.set_limits(max_bytes == 0 ? 0 : track_index_cache_t::default_max_entries, max_bytes);
}

} // namespace trov
