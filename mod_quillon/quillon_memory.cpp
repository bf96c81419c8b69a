#include "quillon_memory.h"

#include <malloc.h>

namespace trov {
namespace httpd {

namespace {

// A request builds answers of a few megabytes (a segment, a movie box) and
// frees them when it ends. With the allocator's defaults each such block is
// mapped and unmapped, or the freed top of a thread's heap is returned with
// madvise, so the next request faults every page in again. Blocks up to
// this size come from the heaps, and a heap keeps up to this much free
// memory at its top: what a child holds is then bounded by the largest
// answers its threads build at once, as with a request pool.
constexpr int kept_bytes = 16 << 20;

} // namespace

void keep_freed_memory()
{
  // Fixing the thresholds also switches off glibc's own adjustment of them,
  // which would otherwise start from 128 KiB after every restart.
  mallopt(M_MMAP_THRESHOLD, kept_bytes);
  mallopt(M_TRIM_THRESHOLD, kept_bytes);
}

} // namespace httpd
} // namespace trov
