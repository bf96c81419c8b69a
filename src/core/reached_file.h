#ifndef QUILLON_CORE_REACHED_FILE_H
#define QUILLON_CORE_REACHED_FILE_H

// What a file that was opened really is. A name is judged, then opened
// again by whoever serves it; a symbolic link on its way may have been
// swapped in between, or may lead under an innocent name to what is never
// handed out (a publishing point's clear archive, a server manifest with
// its content keys). So the verdict is taken on the open descriptor: the
// path the kernel gives for it, which no later change of a link alters.

#include <string>
#include <string_view>

namespace trov {

/// The absolute path, every link resolved, of the file open on `fd`, which
/// was opened by the name `name`: the kernel's own (/proc/self/fd). Where
/// the kernel does not tell, `name` resolved, if it still leads to the
/// very file open on `fd` (device and inode). Empty when neither tells:
/// the file is not to be served.
std::string get_opened_file_path(int fd, std::string const& name);

/// Whether the last component of `path` is a document that holds content
/// keys: a server manifest (.ism, .isml, .smil and their aliases), a CPIX
/// document (.cpix) or a key file (.key).
bool names_key_document(std::string_view path);

/// Whether a file opened by the name `written` has reached, at `reached`
/// (get_opened_file_path), what its name does not say: a publishing
/// point's stored file (names_pubpoint_store) or a document with keys
/// (names_key_document) under a name that is neither. A name that says
/// what it is was judged for what it is before it was opened.
bool reaches_unnamed_guarded_file(std::string const& written, std::string_view reached);

} // namespace trov

#endif
