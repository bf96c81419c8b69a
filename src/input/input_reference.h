#ifndef QUILLON_INPUT_INPUT_REFERENCE_H
#define QUILLON_INPUT_INPUT_REFERENCE_H

// What a document read as an input (an HLS playlist, an F4M manifest) may
// name. Such a document is outside text, so what it names is held to where
// the document itself lives: one read over HTTP names only HTTP resources,
// a local one only files in its own directory (or below) — by the text and
// by where the file system leads, since a symbolic link in that directory
// may point anywhere.

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"

namespace trov {

/// Fails with TROV_415 "Reference outside the <document>'s location: <url>"
/// when `resolved` (a reference of the document at `document_url`, already
/// resolved against it) is not http(s) for a document read over http(s),
/// or lies outside the document's directory for any other document. A
/// local reference that passes its text is then checked on the file system
/// as the sources of a server manifest are (check_local_reference: the
/// document's directory or the context's allowed roots, through only the
/// links the context allows): TROV_403 "Reference outside the <document>'s
/// location: <path>" or "Reference through a symbolic link the server does
/// not follow: <path>", the path as the document wrote it.
void check_input_reference(mp4_process_context_t const& context,
                           url_t const& resolved, url_t const& document_url,
                           char const* document);

} // namespace trov

#endif
