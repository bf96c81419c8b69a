#ifndef QUILLON_REQUEST_KEPT_LIVE_SEGMENT_H
#define QUILLON_REQUEST_KEPT_LIVE_SEGMENT_H

// Segments and fragments of live publishing points, kept as finished
// bytes: what one is made of (the .isml, the stream's stored moov, the
// timeline, the samples of its fragments) costs several times what sending
// it does, and its stored fragments never change until they are purged. A
// kept one is sent while its point still stores each fragment it was made
// from as it was (one indexed read per track on a kept connection of the
// same database file, io/answer_sources.h source checks) and its other
// files are unchanged.

#include "core/mp4_process_context.h"
#include "request/kept_kind.h"

#include <string>

namespace trov {

/// The key under which this request's segment or fragment of a live
/// point may be kept; empty when it may not be kept: not a live point, a
/// manifest or playlist, not a read, a signed remote source, keys to apply.
std::string get_live_segment_key(mp4_process_context_t const& context);

/// Kept live segments: the bytes and headers as made, when the request
/// succeeded and every fragment it was made from is checked; never a
/// provisional answer (the live edge, a look-ahead not yet full), one with
/// an expiry, or one over 16 MiB. Its Last-Modified and Sunset stay those
/// of the first answer: the bytes they date have not changed since.
extern kept_kind_t const kept_live_segment;

} // namespace trov

#endif
