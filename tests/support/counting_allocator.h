#ifndef QUILLON_TESTS_SUPPORT_COUNTING_ALLOCATOR_H
#define QUILLON_TESTS_SUPPORT_COUNTING_ALLOCATOR_H

// Counts every allocation of the test program that includes it: the global
// allocation functions are replaced here, so one source file of a test
// program includes this header, and none of the others.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace trov_test {

/// The allocations the program made so far.
inline std::atomic<std::size_t> allocations{0};

inline void* counted_allocate(std::size_t size)
{
  ++allocations;
  void* block = std::malloc(size == 0 ? 1 : size);
  if(block == nullptr)
    throw std::bad_alloc();
  return block;
}

} // namespace trov_test

void* operator new(std::size_t size) { return trov_test::counted_allocate(size); }
void* operator new[](std::size_t size) { return trov_test::counted_allocate(size); }
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }

#endif
