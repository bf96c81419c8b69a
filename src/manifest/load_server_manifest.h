#ifndef QUILLON_MANIFEST_LOAD_SERVER_MANIFEST_H
#define QUILLON_MANIFEST_LOAD_SERVER_MANIFEST_H

// Filling the server manifest of a request: the tracks of its inputs,
// unique names, the request's track filter and option overrides.

#include "core/mp4_process_context.h"
#include "manifest/ism.h"
#include "manifest/ism_input.h"

#include <vector>

namespace trov {

/// Loads `ism`, which holds nothing but its URL yet (as ism_t(url) made
/// it), from one input: the manifest's own URL with default attributes (a
/// SMIL manifest is read, from the process's cache when this version of it
/// was read before; a media file becomes the only input).
void load_server_manifest_from_url(mp4_process_context_t& context, ism_t& ism);

/// Adds every input, makes track names unique, applies the request's
/// `filter` and option pairs, then the options a preset input implies.
void load_server_manifest(mp4_process_context_t& context, ism_t& ism,
                          std::vector<ism_input_t> const& inputs);

} // namespace trov

#endif
