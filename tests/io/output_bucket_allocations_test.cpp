// The links of a response chain are made and dropped by the hundred for
// every answer made afresh (a few per sample); a thread that drops links
// makes its next ones from them, without the allocator.

#include "io/output_bucket.h"
#include "io/output_buckets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// Every allocation of the test program is counted.
namespace {
std::atomic<std::size_t> allocations{0};

void* counted_allocate(std::size_t size)
{
  ++allocations;
  void* block = std::malloc(size == 0 ? 1 : size);
  if(block == nullptr)
    throw std::bad_alloc();
  return block;
}
} // namespace

void* operator new(std::size_t size) { return counted_allocate(size); }
void* operator new[](std::size_t size) { return counted_allocate(size); }
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }

namespace {

constexpr std::size_t slices = 500;

// Slices one heap block into `slices` links of a chain and drops the chain;
// returns the allocations that took.
std::size_t slice_and_drop(bucket_t const& block)
{
  std::size_t const before = allocations.load();
  {
    trov::unique_buckets_ptr chain = trov::buckets_create();
    for(std::size_t i = 0; i != slices; ++i)
      buckets_insert_tail(chain.get(), block.slice_create(i, 1));
  }
  return allocations.load() - before;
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
