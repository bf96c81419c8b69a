#ifndef QUILLON_IO_ANSWER_LAYOUT_H
#define QUILLON_IO_ANSWER_LAYOUT_H

// An answer kept as it lay in its chain once made: the bytes made in memory
// (box headers, tag headers, tables) kept, the bytes of stored files kept
// as where they lie and the version of each file. Written again, the
// answer becomes one block: the kept bytes copied, the file bytes read into
// their places, so that a repeated answer costs neither the writer that
// made it nor a link per piece, and goes out as one piece.

#include "core/segment_plan.h"

#include <cstdint>
#include <memory>

struct buckets_t;

namespace trov {

/// The largest answer kept as a layout: a larger one is written again by
/// its writer, its file bytes sent from the files.
constexpr uint64_t max_answer_layout_size = 64 * 1024 * 1024;

/// The layout of the answer in `buckets` (left as it is) as a plan that
/// writes it again; null when the chain is empty or larger than
/// max_answer_layout_size, holds a link of unknown size, or holds more
/// than `max_kept_bytes` bytes that are not unread ranges of stored files.
std::shared_ptr<segment_plan_i const> create_answer_layout(buckets_t* buckets,
                                                           uint64_t max_kept_bytes);

} // namespace trov

#endif
