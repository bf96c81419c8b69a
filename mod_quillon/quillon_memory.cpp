#include "quillon_memory.h"

#include <malloc.h>
#include <unistd.h>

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

// What is kept is kept per allocator arena, and glibc gives each thread an
// arena of its own up to eight per core: a child of 64 threads then holds
// what each of its threads used at most, 64 times over. Threads beyond the
// cores never allocate at the same moment, so sharing one arena per core
// costs them next to no waiting and bounds what the child keeps by its
// cores instead of its threads.
int arena_count()
{
  long const cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores < 1 ? 1 : static_cast<int>(cores);
}

} // namespace

void keep_freed_memory()
{
  // Fixing the thresholds also switches off glibc's own adjustment of them,
  // which would otherwise start from 128 KiB after every restart.
  mallopt(M_MMAP_THRESHOLD, mapped_from);
  mallopt(M_TRIM_THRESHOLD, kept_at_top);
  mallopt(M_ARENA_MAX, arena_count());
}

} // namespace httpd
} // namespace trov
