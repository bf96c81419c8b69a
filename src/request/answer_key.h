#ifndef QUILLON_REQUEST_ANSWER_KEY_H
#define QUILLON_REQUEST_ANSWER_KEY_H

// Which requests may have their answer kept, and the key it is kept under:
// everything besides the files that decides the answer (the resource, the
// query options, the settings of the context), each field with its length
// first so that no two requests share a key.

#include "core/mp4_process_context.h"

#include <string>

namespace trov {

/// The key of what a request asks, under `kind` (a line of its own, so
/// that answers of different kinds never meet): the file, every field the
/// query options filled (core/query_options.h) with the arguments that go
/// on with the source, and every setting of the context
/// (core/context_settings.h). The context has options.
std::string make_answer_key(char const* kind, mp4_process_context_t const& context);

/// A read of stored files (and of a live point's database, which is noted
/// by its change mark) through the handlers that note them, with nothing
/// besides them that decides it: not a post, no signed remote source, no
/// keys to apply.
bool may_keep_read(mp4_process_context_t const& context);

/// The request names a live publishing point (.isml).
bool is_live_point(mp4_process_context_t const& context);

/// A playlist or manifest, as the dispatcher's row for the name says.
bool names_manifest(mp4_process_context_t const& context);

} // namespace trov

#endif
