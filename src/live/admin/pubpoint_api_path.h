#ifndef QUILLON_LIVE_ADMIN_PUBPOINT_API_PATH_H
#define QUILLON_LIVE_ADMIN_PUBPOINT_API_PATH_H

// The checks of the file path that a REST request names, before anything
// touches the file system: a publishing point N is the directory N holding
// its server manifest N.isml (or N.ism).

#include "core/mp4_uri.h"

#include <string>

namespace trov {

/// Checks the request's file path and returns 200 with `url` set to the
/// manifest's URL (pubpoint_manifest_url), or 415 for a file that is not a
/// server manifest (.isml or .ism). Throws TROV_API_BAD_REQUEST "Publishing
/// point path and name are not equal" when the file name without its
/// extension differs from the name of the directory holding it, and "URL
/// cannot have arguments" when the path holds a '?' (the request's own
/// query is not part of it). Reads nothing from the file system but the
/// working directory for a relative path.
int check_pubpoint_api_path(char const* filename, url_t& url);

/// The directory of a manifest URL: the same URL with its path cut before
/// the last '/'.
url_t pubpoint_directory_url(url_t url);

} // namespace trov

#endif
