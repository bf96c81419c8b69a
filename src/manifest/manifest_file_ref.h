#ifndef QUILLON_MANIFEST_MANIFEST_FILE_REF_H
#define QUILLON_MANIFEST_MANIFEST_FILE_REF_H

// Option values that name a file to read (a key file, DRM data beside the
// manifest) are written by whoever wrote the manifest or the request: they
// may only name files in the manifest's own directory or below it.

#include "core/mp4_uri.h"

#include <string>

namespace trov {

/// The URL of the file that the value of option `option` names, resolved
/// against the manifest's URL. Only a relative path without a ".." segment
/// (after percent-decoding), without scheme or authority, that resolves
/// below the manifest's directory is taken; anything else throws TROV_400
/// naming the option.
url_t resolve_option_file_url(url_t const& manifest_url, char const* option,
                              std::string const& value);

} // namespace trov

#endif
