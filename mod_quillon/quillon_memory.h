#ifndef QUILLON_MOD_QUILLON_MEMORY_H
#define QUILLON_MOD_QUILLON_MEMORY_H

namespace trov {
namespace httpd {

/// Makes the C library's allocator keep the memory that requests free for
/// the next ones instead of handing it back to the kernel after each
/// request, within a bound per process: the threads share one allocator
/// arena per core. Called once per child process, before its threads serve.
void keep_freed_memory();

} // namespace httpd
} // namespace trov

#endif
