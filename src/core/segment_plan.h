#ifndef QUILLON_CORE_SEGMENT_PLAN_H
#define QUILLON_CORE_SEGMENT_PLAN_H

// What a segment's writer needs to write the same answer again for a later
// request of the same files: the samples it took and where their bytes lie,
// the manifest's settings it read, the segment's number. A writer whose
// answer is bytes made for every request (transport-stream packets, FLV
// tags, a cipher's output) leaves one in the request's context
// (mp4_process_context_t::segment_plan_); the answer cache keeps it with
// the versions of the files the answer was made from, so that asking again
// skips the manifest, the track selection and the opening of the segment.
// The payload is still read from the files and written for every answer.

#include <cstddef>

struct mp4_process_context_t;

namespace trov {

class segment_plan_i
{
public:
  virtual ~segment_plan_i() = default;

  /// Writes the answer into the context's response as the first answer
  /// did; false, with nothing written, when a file no longer holds what
  /// the plan was made from. Shared by every request: changes nothing of
  /// the plan.
  virtual bool write(mp4_process_context_t& context) const = 0;

  /// The bytes held, roughly.
  virtual std::size_t memory_size() const = 0;
};

} // namespace trov

#endif
