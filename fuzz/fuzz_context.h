#ifndef QUILLON_FUZZ_FUZZ_CONTEXT_H
#define QUILLON_FUZZ_FUZZ_CONTEXT_H

// What the targets that drive the request-level code share: one processing
// context for the whole run, and the fuzz input as a bucket list.

#include "io/output_buckets.h"
#include "io/process_context_life.h"

#include <cstddef>
#include <cstdint>

namespace trov {
namespace fuzz {

/// A default processing context, created once and kept for the whole run.
inline mp4_process_context_t& context()
{
  alignas(mp4_process_context_t) static unsigned char memory[sizeof(mp4_process_context_t)];
  static mp4_process_context_t* const context = mp4_process_context_init(memory, nullptr);
  return *context;
}

/// A second context, created once, logging at debug level (so that every
/// log text is built) into nothing.
inline mp4_process_context_t& debug_context()
{
  alignas(mp4_process_context_t) static unsigned char memory[sizeof(mp4_process_context_t)];
  static mp4_process_context_t* const context = [] {
    mp4_process_context_t* c = mp4_process_context_init(memory, nullptr);
    c->log_level_ = log_level_debug;
    c->log_error_callback_ = [](void*, int, char const*) {};
    return c;
  }();
  return *context;
}

/// The input bytes as a bucket list (empty for no bytes).
inline unique_buckets_ptr input_buckets(uint8_t const* data, std::size_t size)
{
  unique_buckets_ptr buckets = buckets_create();
  if(size != 0)
    buckets_insert_tail(buckets.get(), bucket_heap_create(data, size));
  return buckets;
}

/// A processing context of one run, for targets whose road keeps per-request
/// state (the handler cache) that must not grow over the whole run.
class run_context_t
{
public:
  run_context_t() : context_(mp4_process_context_init(memory_, nullptr)) {}
  ~run_context_t() { mp4_process_context_exit(context_); }
  run_context_t(run_context_t const&) = delete;
  run_context_t& operator=(run_context_t const&) = delete;

  mp4_process_context_t& get() { return *context_; }

private:
  alignas(mp4_process_context_t) unsigned char memory_[sizeof(mp4_process_context_t)];
  mp4_process_context_t* context_;
};

} // namespace fuzz
} // namespace trov

#endif
