#ifndef QUILLON_CORE_PATH_SCOPE_H
#define QUILLON_CORE_PATH_SCOPE_H

// Whether a reference that outside text makes (a data reference inside a
// media file, a source or key file that a server manifest names) stays in
// the directories it may reach. The rule by text works on URLs of any
// scheme; the rule for local files also asks the file system, because a
// symbolic link inside a directory can lead anywhere.

#include "core/mp4_uri.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trov {

/// Whether the '/'-separated `path` is `directory` or lies below it,
/// compared segment by segment: "/a/bc" is not within "/a/b" nor "/a/b/".
/// Neither may hold dot segments; a trailing '/' on `directory` does not
/// matter. The empty directory holds every relative path.
bool is_path_within(std::string_view path, std::string_view directory);

/// `reference` resolved against `base` when its text keeps it in the
/// directory of base's path: no ".." segment, base's scheme and authority,
/// a resolved path within that directory. Nothing otherwise.
std::optional<url_t> resolve_within_directory(url_t const& reference,
                                              url_t const& base);

/// Which symbolic links a local path may pass (the web server's
/// FollowSymLinks and SymLinksIfOwnerMatch): any, only one whose owner also
/// owns what it leads to, none.
constexpr int32_t symlinks_follow = 0;
constexpr int32_t symlinks_if_owner_match = 1;
constexpr int32_t symlinks_refused = 2;

/// The directories that local paths may lead into and the links they may
/// pass on the way.
struct local_scope_t
{
  /// File-system paths of directories; relative ones start at the working
  /// directory.
  std::vector<std::string> roots_;
  int32_t symlinks_ = symlinks_follow;
  /// The document whose own stored files of a publishing point the paths
  /// may lead to (is_own_pubpoint_store); empty when they may lead to no
  /// point's.
  std::string store_owner_;
};

enum class local_path_check_t
{
  inside,
  outside,
  link_refused,
  pubpoint_store
};

/// Where the file-system path `path` (relative: from the working directory)
/// lies for `scope`:
/// - link_refused when it passes a symbolic link that the scope does not
///   allow. Only the part of the path below the longest root it is written
///   under is walked: the links of a root itself were chosen by whoever
///   named it. A path under no root is walked from "/".
/// - inside when, with every symbolic link resolved, it lies within one of
///   the roots (their links resolved too), unless it then names a
///   publishing point's stored file (names_pubpoint_store) that is not one
///   of the scope's store_owner_'s (is_own_pubpoint_store): pubpoint_store;
/// - outside otherwise.
/// A path whose end does not exist is judged by its longest existing part
/// (resolved) followed by the rest: opening it fails on its own.
local_path_check_t check_local_path(std::string const& path,
                                    local_scope_t const& scope);

/// The file-system path `path` (relative: from the working directory)
/// leads to: absolute, without dot segments, every symbolic link resolved.
/// The part that does not exist stays as written behind its resolved
/// parent.
std::string resolve_local_path(std::string const& path);

/// resolve_local_path(path) for a file the caller has just looked at,
/// `version` being what it saw (device, inode, size and times, in any
/// form of the caller's, the same each time): while the path still names
/// that very file the resolution is kept, so that a request asking again
/// does not walk the path's links. A link changed to lead elsewhere leads
/// to another file (another version); a file moved or linked anew has
/// another change time. An empty version is never kept.
std::string resolve_local_path(std::string const& path, std::string const& version);

} // namespace trov

#endif
