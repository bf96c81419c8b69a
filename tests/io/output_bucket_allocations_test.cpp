// The links of a response chain are made and dropped by the hundred for
// every answer made afresh (a few per sample); a thread that drops links
// makes its next ones from them, without the allocator.

#include "io/output_bucket.h"
#include "io/output_buckets.h"
#include "support/counting_allocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

constexpr std::size_t slices = 500;

// Slices one heap block into `slices` links of a chain and drops the chain;
// returns the allocations that took.
std::size_t slice_and_drop(bucket_t const& block)
{
  std::size_t const before = trov_test::allocations.load();
  {
    trov::unique_buckets_ptr chain = trov::buckets_create();
    for(std::size_t i = 0; i != slices; ++i)
      buckets_insert_tail(chain.get(), block.slice_create(i, 1));
  }
  return trov_test::allocations.load() - before;
}

TEST(output_bucket_allocations, links_made_again_take_no_allocation)
{
  std::thread worker([] {
    std::unique_ptr<bucket_t> const block(bucket_t::heap_create(nullptr, slices));
    std::size_t const first = slice_and_drop(*block);
    EXPECT_GE(first, slices);
    // The chain's head is its only allocation now.
    EXPECT_LE(slice_and_drop(*block), 2U);
  });
  worker.join();
}

} // namespace
