#include "core/path_scope.h"

#include "core/mp4_platform.h"
#include "core/pubpoint_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

namespace trov {

namespace {

using malloced_text_t = std::unique_ptr<char, void (*)(void*)>;

std::string_view without_trailing_slashes(std::string_view path)
{
  while(path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  return path;
}

// An absolute path without dot segments or a trailing '/'.
std::string absolute_path(std::string const& path)
{
  std::string absolute = path;
  if(absolute.empty() || absolute[0] != '/')
  {
    malloced_text_t const cwd(::getcwd(nullptr, 0), &std::free);
    if(!cwd)
      throw_system_error("getcwd", errno);
    absolute = std::string(cwd.get()) + "/" + absolute;
  }
  remove_dot_segments(absolute);
  return std::string(without_trailing_slashes(absolute));
}

// `path` (absolute, folded) with its symbolic links resolved. The part that
// cannot be resolved (missing, or behind a directory that cannot be
// searched) stays as written behind its resolved parent: it holds no link
// that could be followed, as opening it fails there too.
std::string resolved_path(std::string const& path)
{
  std::string head = path;
  std::string tail;
  for(;;)
  {
    malloced_text_t const real(::realpath(head.c_str(), nullptr), &std::free);
    if(real)
    {
      std::string resolved = real.get();
      if(!tail.empty())
        resolved += (resolved == "/" ? "" : "/") + tail;
      return resolved;
    }
    std::size_t const slash = head.rfind('/');
    if(slash == std::string::npos || head == "/")
      return path;
    tail = head.substr(slash + 1) + (tail.empty() ? "" : "/" + tail);
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

// Whether the prefix `link` of a path is a symbolic link that `symlinks`
// forbids; a missing one is not (opening fails there on its own).
bool is_refused_link(std::string const& link, int32_t symlinks)
{
  struct stat status;
  if(::lstat(link.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
    return false;
  struct stat target;
  bool const same_owner = ::stat(link.c_str(), &target) == 0 &&
                          target.st_uid == status.st_uid;
  return symlinks != symlinks_if_owner_match || !same_owner;
}

// Whether a prefix of `path` longer than its first `start` bytes is a
// link that `symlinks` forbids.
bool passes_refused_link(std::string const& path, std::size_t start,
                         int32_t symlinks)
{
  if(symlinks == symlinks_follow)
    return false;
  std::size_t end = start;
  while(end < path.size())
  {
    end = std::min(path.find('/', end + 1), path.size());
    if(is_refused_link(path.substr(0, end), symlinks))
      return true;
  }
  return false;
}

// What was found of paths, each with the version of the file it named
// then (device, inode, size, modification and change times): while the
// path still leads to that very version, the finding holds without
// walking its links again. A file moved, linked or replaced has another
// version (its change time moves), and is walked afresh. Shared by the
// threads of the process, and small: it is emptied when full.
template<typename found_t>
class versioned_paths_t
{
public:
  static versioned_paths_t& instance()
  {
    static versioned_paths_t paths;
    return paths;
  }

  std::optional<found_t> find(std::string const& key, std::string const& version)
  {
    std::lock_guard<std::mutex> const lock(mutex_);
    auto const found = entries_.find(key);
    if(found == entries_.end() || found->second.first != version)
      return std::nullopt;
    return found->second.second;
  }

  void keep(std::string const& key, std::string const& version, found_t found)
  {
    std::lock_guard<std::mutex> const lock(mutex_);
    if(entries_.size() >= max_entries && entries_.count(key) == 0)
      entries_.clear();
    entries_[key] = std::make_pair(version, std::move(found));
  }

private:
  static constexpr std::size_t max_entries = 4096;
  std::mutex mutex_;
  std::unordered_map<std::string, std::pair<std::string, found_t>> entries_;
};

// The paths found inside their scope; one that was refused is walked
// again on every request.
using confined_paths_t = versioned_paths_t<bool>;
// The paths resolved, by what they were resolved to.
using resolved_paths_t = versioned_paths_t<std::string>;

// What decides a path's verdict besides its file: the path and the scope.
std::string confined_path_key(std::string const& absolute,
                              std::vector<std::string> const& roots,
                              local_scope_t const& scope)
{
  std::string key = std::to_string(scope.symlinks_) + '\n' + scope.store_owner_ +
                    '\n' + absolute;
  for(std::string const& root : roots)
    key += '\n' + root;
  return key;
}

// Whether `real` (resolved) is a publishing point's stored file that the
// scope's owner, if any, does not own.
bool is_foreign_store(std::string const& real, std::string const& owner)
{
  if(!names_pubpoint_store(real))
    return false;
  return owner.empty() ||
         !is_own_pubpoint_store(real, resolved_path(absolute_path(owner)));
}

local_path_check_t walk_local_path(std::string const& absolute,
                                   std::vector<std::string> const& roots,
                                   std::size_t walk_from, local_scope_t const& scope)
{
  if(passes_refused_link(absolute, walk_from, scope.symlinks_))
    return local_path_check_t::link_refused;

  std::string const real = resolved_path(absolute);
  for(std::string const& root : roots)
  {
    if(!is_path_within(real, resolved_path(root)))
      continue;
    return is_foreign_store(real, scope.store_owner_) ? local_path_check_t::pubpoint_store
                                                      : local_path_check_t::inside;
  }
  return local_path_check_t::outside;
}

// What a folder (or any file) is now: device, inode, size, modification
// and change times to the nanosecond; empty when it cannot be looked at.
std::string any_file_version(std::string const& path)
{
  struct stat status;
  if(::stat(path.c_str(), &status) != 0)
    return std::string();
  auto ns = [](struct timespec const& t) {
    return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
  };
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + " " +
         std::to_string(status.st_size) + " " + ns(status.st_mtim) + " " + ns(status.st_ctim);
}

// The version a missing `absolute` is judged by: that of its longest
// existing part, with how much of the path is missing. Its verdict comes
// from that part alone (resolved_path resolves it and keeps the rest as
// written), and anything made in it -- the file itself, a link in its
// place, a folder on its way -- changes that part's modification and
// change times; a part replaced, renamed or linked elsewhere is another
// file or has another change time. Empty when not even "/" can be looked
// at.
std::string missing_path_version(std::string const& absolute)
{
  std::string head = absolute;
  while(!head.empty() && head != "/")
  {
    std::size_t const slash = head.rfind('/');
    head = slash == 0 ? "/" : head.substr(0, slash);
    std::string const version = any_file_version(head);
    if(!version.empty())
      return "missing " + std::to_string(absolute.size() - head.size()) + " below " + version;
  }
  return std::string();
}

} // namespace

bool is_path_within(std::string_view path, std::string_view directory)
{
  directory = without_trailing_slashes(directory);
  if(directory.empty())
    return path.empty() || path[0] != '/';
  if(directory == "/")
    return !path.empty() && path[0] == '/';
  return path.compare(0, directory.size(), directory) == 0 &&
         (path.size() == directory.size() || path[directory.size()] == '/');
}

std::optional<url_t> resolve_within_directory(url_t const& reference,
                                              url_t const& base)
{
  if(has_parent_segment(reference.path_))
    return std::nullopt;
  url_t resolved = reference;
  resolved.resolve(base);
  // A reference of its own scheme without a path (data:, urn:, mailto:)
  // names nothing below the base's directory.
  if(base.is_path_absolute() && !resolved.is_path_absolute())
    return std::nullopt;
  std::string_view const directory(base.path_.data(),
                                   base.path_.rfind('/') + 1);
  if(resolved.scheme_ != base.scheme_ ||
     resolved.authority_ != base.authority_ ||
     !is_path_within(resolved.path_, directory))
    return std::nullopt;
  return resolved;
}

local_path_check_t check_local_path(std::string const& path,
                                    local_scope_t const& scope)
{
  std::string const absolute = absolute_path(path);
  std::vector<std::string> roots;
  std::size_t walk_from = 0;
  for(std::string const& root : scope.roots_)
  {
    roots.push_back(absolute_path(root));
    if(is_path_within(absolute, roots.back()))
      walk_from = std::max(walk_from, roots.back().size());
  }
  // The version is taken before the walk: a file replaced during it has
  // another version by the next request, which walks again.
  std::string const key = confined_path_key(absolute, roots, scope);
  std::string version = get_path_version(absolute.c_str());
  // A reference to a file that is not there (a live point's track, whose
  // media lie in the point's own folder) is asked about on every request.
  if(version.empty())
    version = missing_path_version(absolute);
  confined_paths_t& confined = confined_paths_t::instance();
  if(!version.empty() && confined.find(key, version))
    return local_path_check_t::inside;
  local_path_check_t const check = walk_local_path(absolute, roots, walk_from, scope);
  if(check == local_path_check_t::inside && !version.empty())
    confined.keep(key, version, true);
  return check;
}

std::string resolve_local_path(std::string const& path)
{
  return resolved_path(absolute_path(path));
}

std::string resolve_local_path(std::string const& path, std::string const& version)
{
  if(version.empty())
    return resolve_local_path(path);
  resolved_paths_t& resolved = resolved_paths_t::instance();
  if(std::optional<std::string> found = resolved.find(path, version))
    return std::move(*found);
  std::string real = resolve_local_path(path);
  resolved.keep(path, version, real);
  return real;
}

} // namespace trov
