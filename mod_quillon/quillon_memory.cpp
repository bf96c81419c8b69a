#include "quillon_memory.h"

#include <malloc.h>

namespace trov {
namespace httpd {

namespace {

// A request builds answers of a few megabytes (a segment, a movie box, the
// read windows of a progressive answer) and frees them when it ends. With
// the allocator's defaults such blocks are mapped and unmapped, or the freed
// top of a thread's heap is handed back with madvise, so the next request
// faults every page in again (dear on virtual machines). glibc raises its
// own thresholds as it sees large blocks freed, up to these values; fixing
// them there from the start makes a child keep what its threads used at
// most, from its first request on, as a request pool would.
constexpr int mapped_from = 32 << 20;
constexpr int kept_at_top = 64 << 20;

} // namespace

void keep_freed_memory()
{
  // Fixing the thresholds also switches off glibc's own adjustment of them,
  // which would otherwise start from 128 KiB after every restart.
  mallopt(M_MMAP_THRESHOLD, mapped_from);
  mallopt(M_TRIM_THRESHOLD, kept_at_top);
}

} // namespace httpd
} // namespace trov
