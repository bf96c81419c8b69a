#ifndef QUILLON_TESTS_MP4_FRESH_PROCESS_CACHE_H
#define QUILLON_TESTS_MP4_FRESH_PROCESS_CACHE_H

// The process's cache of indexes and kept records, emptied and at its
// default limits for the span of one test, and so again afterwards.

#include "mp4/cache/track_index_cache.h"

namespace trov_test {

inline trov::track_index_cache_t& process_cache()
{
  return trov::track_index_cache_t::instance();
}

struct fresh_process_cache_t
{
  fresh_process_cache_t() { reset(); }
  ~fresh_process_cache_t() { reset(); }
  fresh_process_cache_t(fresh_process_cache_t const&) = delete;
  fresh_process_cache_t& operator=(fresh_process_cache_t const&) = delete;

  static void reset()
  {
    process_cache().clear();
    process_cache().set_limits(trov::track_index_cache_t::default_max_entries,
                               trov::track_index_cache_t::default_max_bytes);
  }
};

} // namespace trov_test

#endif
