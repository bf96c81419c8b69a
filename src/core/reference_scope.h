#ifndef QUILLON_CORE_REFERENCE_SCOPE_H
#define QUILLON_CORE_REFERENCE_SCOPE_H

// Where the local files that a document names may lie once the file system
// has had its say. A document's text may keep every reference in its own
// directory and still lead elsewhere through a symbolic link placed there;
// so every reader of outside documents (server manifests, playlists, data
// references inside media files) asks the same question with the same
// answer: the document's directory and the directories the operator
// allows (KvxAllowedRoot), through only the links the location allows
// (Options FollowSymLinks / SymLinksIfOwnerMatch), and never into what a
// live publishing point stores unless the document is that point's.

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"
#include "core/path_scope.h"

namespace trov {

/// Whether `url` names a local file: a file URL or a bare path.
bool is_local_reference(url_t const& url);

/// The directory of the document at `document_url` when it is local, then
/// the context's allowed_roots_, with the context's symlinks_ rule; the
/// stored files of a publishing point only for that point's own manifest.
local_scope_t create_reference_scope(mp4_process_context_t const& context,
                                      url_t const& document_url);

/// Where `reference` (already resolved against `document_url`) lies for
/// create_reference_scope(context, document_url) (check_local_path). An
/// empty reference and one that is not local are inside: the rules of
/// their own schemes hold them.
local_path_check_t check_local_reference(mp4_process_context_t const& context,
                                         url_t const& document_url,
                                         url_t const& reference);

} // namespace trov

#endif
