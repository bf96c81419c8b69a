#ifndef QUILLON_REQUEST_KEPT_SEGMENT_PLAN_H
#define QUILLON_REQUEST_KEPT_SEGMENT_PLAN_H

// Segments of stored presentations whose bytes are made for every answer
// (a transport-stream segment, clear or encrypted, a packed-audio segment,
// an HDS fragment), kept as the plan their writer left (core/segment_plan.h)
// beside the kept fMP4 segments (request/answer_cache.h
// stored_segment_cache), under a key of their own, the same rules and
// bound: asked again
// while every file it was made from is unchanged, the answer is written
// from the plan without the manifest, the track selection or the opening
// of the segment, and carries the first answer's header, its entity tag
// included (the bytes are those of the first answer, for its files are).

#include "core/mp4_process_context.h"
#include "core/segment_plan.h"
#include "io/answer_sources.h"

#include <memory>
#include <string>

namespace trov {

/// The key of the plan of the segment whose stored-segment key is
/// `stored_segment_key` (get_stored_segment_key); empty when it is.
std::string get_segment_plan_key(std::string const& stored_segment_key);

/// Writes the response from the plan kept under `key` when the files it
/// was made from are unchanged, and returns true; otherwise false, the
/// response left empty (a stale plan is dropped).
bool send_kept_segment_plan(mp4_process_context_t& context, std::string const& key);

/// Keeps `plan`, the one the writer of the context's finished segment
/// left, under `key` when the segment may be kept (may_keep_stored_segment)
/// and `plan` is not null.
void keep_segment_plan(mp4_process_context_t const& context, std::string const& key,
                       answer_sources_t const& sources,
                       std::shared_ptr<segment_plan_i const> plan);

} // namespace trov

#endif
