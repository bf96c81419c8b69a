#ifndef QUILLON_MANIFEST_MANIFEST_FILE_REF_H
#define QUILLON_MANIFEST_MANIFEST_FILE_REF_H

// The files that a server manifest names are chosen by whoever wrote the
// manifest (a content system, an upload) or the request, not by the
// server's operator: they stay in the manifest's own directory tree unless
// the operator allows more.
//
// Option values that name a file to read (a key file, DRM data beside the
// manifest) may only name files in the manifest's own directory or below
// it, by their text.

#include "core/mp4_process_context.h"
#include "core/mp4_uri.h"

#include <cstddef>
#include <string>

namespace trov {

struct ism_t;

/// The URL of the file that the value of option `option` names, resolved
/// against the manifest's URL. Only a relative path without a ".." segment
/// (after percent-decoding), without scheme or authority, that resolves
/// below the manifest's directory is taken; anything else throws TROV_400
/// naming the option.
url_t resolve_option_file_url(url_t const& manifest_url, char const* option,
                              std::string const& value);

/// Checks `reference`, already resolved against `manifest_url`, when it is
/// local (a file URL or a path): with every symbolic link resolved it must
/// lie in the manifest's directory (when the manifest is local) or in one
/// of the context's allowed_roots_, and pass only the symbolic links that
/// the context's symlinks_ allows below them (check_local_path). Throws
/// TROV_403 naming the reference otherwise. An empty reference and remote,
/// data, stdin and stdout references pass.
void confine_manifest_reference(mp4_process_context_t const& context,
                                url_t const& manifest_url,
                                url_t const& reference);

/// confine_manifest_reference of every file that `ism` names: the sources
/// of its tracks from `first_track` on, its key documents, its stored client
/// manifest and its database path.
void confine_manifest_references(mp4_process_context_t const& context,
                                 ism_t const& ism, std::size_t first_track);

} // namespace trov

#endif
