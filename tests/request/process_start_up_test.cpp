#include "request/process_start_up.h"

#include "mp4/cache/track_index_cache.h"
#include "mp4/fresh_process_cache.h"
#include "request/answer_cache.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

namespace {

using trov::track_index_cache_t;

// A record that counts as `bytes`, holding none of them.
struct sized_record_t : trov::cached_record_t
{
  explicit sized_record_t(std::size_t bytes) : bytes_(bytes) {}
  std::size_t memory_size() const override { return bytes_; }
  std::size_t bytes_;
};

// What a cache keeps besides a record's own bytes (its entry, its key) is
// well under this.
constexpr std::size_t entry_overhead = 4096;

// Whether `cache` keeps a record of `bytes`.
bool keeps(track_index_cache_t& cache, std::size_t bytes)
{
  std::string const key = "probe-" + std::to_string(bytes);
  cache.keep_record(key, std::make_shared<sized_record_t>(bytes));
  bool const kept = cache.find_record(key) != nullptr;
  cache.replace_record(key, nullptr);
  return kept;
}

// Whether the largest record that `cache` keeps is within an entry's
// overhead below `bound` (0: it keeps none).
void expect_bound(track_index_cache_t& cache, std::size_t bound, char const* name)
{
  if(bound == 0)
  {
    EXPECT_FALSE(keeps(cache, 1)) << name;
    return;
  }
  EXPECT_TRUE(keeps(cache, bound - entry_overhead)) << name;
  EXPECT_FALSE(keeps(cache, bound)) << name;
}

// The caches back at their defaults, emptied, after each case.
struct default_caches_t
{
  trov_test::fresh_process_cache_t const process_;
  ~default_caches_t()
  {
    for(track_index_cache_t* cache : {&trov::live_segment_cache(), &trov::stored_segment_cache()})
    {
      cache->clear();
      trov::set_segment_cache_limit(*cache, track_index_cache_t::default_max_bytes / 4);
    }
  }
};

// The server's one budget: the stored presentations' records within it,
// each kind of kept segment within a quarter of it beside them; 0 keeps
// nothing anywhere.
TEST(process_start_up, settings_split_the_cache_budget)
{
  std::size_t const budgets[] = { std::size_t(4) << 20, std::size_t(1000) << 20, 0,
                                  trov::process_settings_t().cache_bytes_ };
  for(std::size_t const budget : budgets)
  {
    SCOPED_TRACE("budget " + std::to_string(budget));
    default_caches_t const restore;
    trov::process_settings_t settings;
    settings.cache_bytes_ = budget;
    trov::apply_process_settings(settings);
    expect_bound(track_index_cache_t::instance(), budget, "stored presentations");
    expect_bound(trov::live_segment_cache(), budget / 4, "live segments");
    expect_bound(trov::stored_segment_cache(), budget / 4, "stored segments");
  }
}

} // namespace
