#ifndef QUILLON_LIVE_PUBPOINT_MANIFEST_URL_H
#define QUILLON_LIVE_PUBPOINT_MANIFEST_URL_H

// The URL of a publishing point's server manifest as every writer of the
// publishing point names it: its text is the name of the manifest's
// system-wide mutex, so ingest and the REST interface must make it alike.

#include "core/mp4_uri.h"

namespace trov {

/// The manifest's URL read from a request's file name, a relative path made
/// absolute against the working directory: only a local file with an
/// absolute path is replaced atomically when written, and a relative text
/// would name a second mutex for the same file.
url_t pubpoint_manifest_url(char const* filename);

} // namespace trov

#endif
