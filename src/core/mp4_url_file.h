#ifndef QUILLON_CORE_MP4_URL_FILE_H
#define QUILLON_CORE_MP4_URL_FILE_H

// File-system operations on the file or directory that a URL names: a
// `file` URL, or a relative reference read against the working directory.
// The path handed to the system is create_path_from_url(url).

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"

#include <vector>

namespace trov {

// exists, is_dir, is_symlink, listdir, mkdir and rmdir refuse a URL that is
// not a `file` URL but has an absolute path (an http URL, say) with the
// check "url.is_file() || !url.is_path_absolute()".

/// TROV_OK when the file or directory exists (its status can be read),
/// TROV_IO_NO_SUCH_FILE_OR_DIRECTORY otherwise.
trov_result exists(url_t const& url);

/// True for a directory (symbolic links followed). A status that cannot be
/// read throws the system error "is_dir stat " + path.
bool is_dir(url_t const& url);

/// True for a symbolic link (not followed). A status that cannot be read
/// throws the system error "is_symlink GetFileAttributes " + path.
bool is_symlink(url_t const& url);

/// One URL per entry of the directory except "." and "..":
/// create_url_from_path(path + "/" + name), in the system's order. A
/// directory that cannot be opened gives an empty list.
std::vector<url_t> listdir(url_t const& url);

/// Creates the directory (one level). An existing directory is no error;
/// any other failure (an existing file of that name included) throws the
/// system error "CreateDirectory " + path.
void mkdir(url_t const& url);

/// Removes the empty directory. A missing one is no error; any other
/// failure (a directory that still holds entries included) throws the
/// system error "RemoveDirectory " + path.
void rmdir(url_t const& url);

/// Removes the file if it can; reports nothing. Refuses http and https URLs
/// ("!(url.is_http() || url.is_https())").
void remove(url_t const& url);

/// Moves the file from `src` to `dst`, replacing `dst`, durably
/// (rename_file). Refuses http and https URLs on either side.
void rename(url_t const& src, url_t const& dst);

} // namespace trov

#endif
