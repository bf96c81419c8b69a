#ifndef QUILLON_LIVE_ADMIN_PUBPOINT_TREE_REMOVAL_H
#define QUILLON_LIVE_ADMIN_PUBPOINT_TREE_REMOVAL_H

// Removing a publishing point's directory with everything in it, without
// ever leaving it: each step works on a descriptor of the directory it
// removes from (openat, unlinkat, fstatat without following links), so a
// symbolic link inside, to a file or to a directory, is unlinked and its
// target never entered, and a directory swapped for a link while the
// removal runs is not followed either.

#include <cstddef>
#include <string>

namespace trov {

/// Directories deeper than this below the publishing point's own are
/// refused (TROV_API_FORBIDDEN) rather than walked without bound. A point's
/// media folder and its events sit two levels below it
/// (`<point>/<stem>.isml.d/<event>/`), which leaves 14 levels for what an
/// event holds.
constexpr unsigned pubpoint_tree_max_depth = 16;

/// The most entries (files, links and directories) a removed tree may hold:
/// the removal runs under the manifest's lock, which ingest waits for.
constexpr std::size_t pubpoint_tree_max_entries = 1000000;

/// Removes the directory at the absolute path `directory` and everything
/// under it, or nothing. A `directory` that is itself a symbolic link is
/// unlinked, and its target is left alone. Refused with TROV_API_FORBIDDEN
/// (nothing removed):
/// - "Publishing point directory is outside its location" when
///   `protected_root` is not empty and `directory` is not strictly below it
///   (the location's own root is never removed), and for "/" or a relative
///   path;
/// - "Publishing point directory cannot be removed (<why>): <path>" when the
///   tree, walked whole before anything is removed, is deeper than
///   pubpoint_tree_max_depth, holds more than pubpoint_tree_max_entries
///   entries, reaches into another file system, or holds a directory (or
///   has a parent) this process may not change.
/// A failing system call throws its system error; one that fails while
/// removing (after the checks passed) leaves what was removed before it
/// removed.
void remove_pubpoint_tree(std::string const& directory,
                          std::string const& protected_root);

} // namespace trov

#endif
