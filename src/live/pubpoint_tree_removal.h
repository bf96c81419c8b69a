#ifndef QUILLON_LIVE_PUBPOINT_TREE_REMOVAL_H
#define QUILLON_LIVE_PUBPOINT_TREE_REMOVAL_H

// Removing a publishing point's directory with everything in it, without
// ever leaving it: each step works on a descriptor of the directory it
// removes from (openat, unlinkat, fstatat without following links), so a
// symbolic link inside, to a file or to a directory, is unlinked and its
// target never entered, and a directory swapped for a link while the
// removal runs is not followed either.

#include <string>

namespace trov {

/// Directories deeper than this below the publishing point's own are not
/// descended into: the removal fails (TROV_API_FORBIDDEN) rather than
/// recurse without bound.
constexpr unsigned pubpoint_tree_max_depth = 16;

/// Removes the directory at the absolute path `directory` and everything
/// under it. A `directory` that is itself a symbolic link is unlinked, and
/// its target is left alone. Refused with TROV_API_FORBIDDEN "Publishing
/// point directory is outside its location" (nothing removed) when
/// `protected_root` is not empty and `directory` is not strictly below it
/// (the location's own root is never removed), and for "/" or a relative
/// path. A failing system call throws its system error; what was removed
/// before it stays removed.
void remove_pubpoint_tree(std::string const& directory,
                          std::string const& protected_root);

} // namespace trov

#endif
