#ifndef QUILLON_INPUT_INPUT_REFERENCE_H
#define QUILLON_INPUT_INPUT_REFERENCE_H

// What a document read as an input (an HLS playlist, an F4M manifest) may
// name. Such a document is outside text, so what it names is held to where
// the document itself lives: one read over HTTP names only HTTP resources,
// a local one only files in its own directory (or below).

#include "core/mp4_uri.h"

namespace trov {

/// Fails with TROV_415 "Reference outside the <document>'s location: <url>"
/// when `resolved` (a reference of the document at `document_url`, already
/// resolved against it) is not http(s) for a document read over http(s),
/// or lies outside the document's directory for any other document.
void check_input_reference(url_t const& resolved, url_t const& document_url,
                           char const* document);

} // namespace trov

#endif
