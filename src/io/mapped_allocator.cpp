/*
 * Gets and returns anonymous private memory mappings, the blocks behind the allocator's large
 * buffers; a refused mapping becomes std::bad_alloc.
 */
#include "io/mapped_allocator.h"

#include <sys/mman.h>

namespace trov {

void* map_block(std::size_t size)
{
  void* const block =
    ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if(block == MAP_FAILED)
    throw std::bad_alloc();
  return block;
}

void unmap_block(void* block, std::size_t size) noexcept
{
  ::munmap(block, size);
}

} // namespace trov
