#ifndef QUILLON_IO_MAPPED_ALLOCATOR_H
#define QUILLON_IO_MAPPED_ALLOCATOR_H

// An allocator for buffers whose size a remote party decides (the body of
// a reply, up to its bound): a block of mapped_block_threshold bytes or
// more is mapped from the kernel and unmapped when it is freed. Through malloc such a
// buffer, grown by doubling, would leave its smaller copies in the thread's
// arena, which a child keeps resident for its next requests
// (mod_quillon/quillon_memory.cpp): every thread that once read a long or
// endless body would hold tens of megabytes for good. Smaller blocks go
// through operator new as usual.

#include <cstddef>
#include <new>

namespace trov {

/// The size from which a block is mapped.
constexpr std::size_t mapped_block_threshold = std::size_t(1) << 20;

/// `size` bytes mapped from the kernel; throws std::bad_alloc when it
/// refuses.
void* map_block(std::size_t size);

/// Gives the block of `size` bytes at `block` (from map_block) back.
void unmap_block(void* block, std::size_t size) noexcept;

template <typename T>
struct mapped_allocator_t
{
  using value_type = T;

  mapped_allocator_t() noexcept = default;

  template <typename U>
  mapped_allocator_t(mapped_allocator_t<U> const&) noexcept
  {
  }

  T* allocate(std::size_t count)
  {
    if(count > std::size_t(-1) / sizeof(T))
      throw std::bad_array_new_length();
    std::size_t const size = count * sizeof(T);
    if(size < mapped_block_threshold)
      return static_cast<T*>(::operator new(size));
    return static_cast<T*>(map_block(size));
  }

  void deallocate(T* block, std::size_t count) noexcept
  {
    std::size_t const size = count * sizeof(T);
    if(size < mapped_block_threshold)
      ::operator delete(block);
    else
      unmap_block(block, size);
  }

  template <typename U>
  bool operator==(mapped_allocator_t<U> const&) const noexcept
  {
    return true;
  }

  template <typename U>
  bool operator!=(mapped_allocator_t<U> const&) const noexcept
  {
    return false;
  }
};

} // namespace trov

#endif
