#ifndef QUILLON_REQUEST_KEPT_STORED_SEGMENT_H
#define QUILLON_REQUEST_KEPT_STORED_SEGMENT_H

// Segments and fragments of stored presentations. A segment costs more to
// make (the manifest, the sample tables, the track's boxes) than to send:
// one that sends stored samples as they lie (a Smooth fragment, a DASH or
// fMP4 HLS segment) is kept as its head and where its samples lie
// (request/kept_runs.h); one whose bytes are made for every answer (TS,
// packed audio, HDS) as the plan its writer left
// (request/kept_segment_plan.h). Either is sent again while every file it
// was made from is unchanged, with the first answer's header, its entity
// tag included.

#include "core/mp4_process_context.h"
#include "io/answer_sources.h"
#include "request/kept_kind.h"

#include <string>

namespace trov {

/// The key under which this request's segment or fragment of a stored
/// presentation may be kept; empty when it may not be kept: a manifest or
/// playlist, a live point, not a read, a signed remote source, keys to
/// apply.
std::string get_stored_segment_key(mp4_process_context_t const& context);

/// Whether the context's finished segment may be kept under `key`, made
/// from `sources`: the request succeeded, `sources` names only unchanged
/// local files (no database, no remote resource, nothing besides the
/// files), and the answer has no redirect, weak tag or expiry of its own.
bool may_keep_stored_segment(mp4_process_context_t const& context, std::string const& key,
                             answer_sources_t const& sources);

/// Kept segments of stored presentations: a head of bytes in memory
/// followed by unread ranges of stored local files, or the plan the writer
/// left. Nothing is kept of any other body (a transform such as
/// encryption, whose writer leaves no plan).
extern kept_kind_t const kept_stored_segment;

} // namespace trov

#endif
