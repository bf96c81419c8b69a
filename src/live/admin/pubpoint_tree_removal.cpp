#include "live/admin/pubpoint_tree_removal.h"

#include "core/mp4_exception.h"
#include "core/mp4_platform.h"
#include "core/mp4_util.h"

#include <cerrno>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trov {

namespace {

// A directory descriptor that closes itself.
class tree_fd_t
{
public:
  explicit tree_fd_t(int fd) : fd_(fd) {}
  ~tree_fd_t()
  {
    if(fd_ >= 0)
      ::close(fd_);
  }
  tree_fd_t(tree_fd_t const&) = delete;
  tree_fd_t& operator=(tree_fd_t const&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

struct tree_dir_closer_t
{
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string tree_without_trailing_slashes(std::string path)
{
  while(path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

bool tree_is_strictly_below(std::string const& path, std::string const& root)
{
  std::string const base = tree_without_trailing_slashes(root);
  std::string const prefix = base == "/" ? base : base + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

void tree_check_removable(std::string const& directory, std::string const& root)
{
  bool const outside =
    directory.empty() || directory[0] != '/' || directory == "/" ||
    (!root.empty() && !tree_is_strictly_below(directory, root));
  if(outside)
    throw exception(TROV_API_FORBIDDEN,
                    "Publishing point directory is outside its location");
}

int tree_open_directory_at(int parent, std::string const& name)
{
  return ::openat(parent, name.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The entry names of the open directory; the descriptor stays open.
std::vector<std::string> tree_list_entries(int fd, std::string const& where)
{
  int const copy = ::dup(fd);
  if(copy < 0)
    throw_system_error("dup " + where, errno);
  std::unique_ptr<DIR, tree_dir_closer_t> dir(::fdopendir(copy));
  if(!dir)
  {
    int const error = errno;
    ::close(copy);
    throw_system_error("fdopendir " + where, error);
  }
  std::vector<std::string> names;
  errno = 0;
  while(dirent const* entry = ::readdir(dir.get()))
  {
    std::string name(entry->d_name);
    if(name != "." && name != "..")
      names.push_back(std::move(name));
    errno = 0;
  }
  if(errno != 0)
    throw_system_error("readdir " + where, errno);
  return names;
}

void tree_unlink_entry(int parent, std::string const& name, int flags,
                  std::string const& where)
{
  if(::unlinkat(parent, name.c_str(), flags) != 0 && errno != ENOENT)
    throw_system_error("unlinkat " + where, errno);
}

// What a removal would meet, counted before anything is removed.
struct tree_survey_t
{
  dev_t device_ = 0;
  uid_t user_ = 0;
  std::size_t entries_ = 0;
};

[[noreturn]] void tree_refuse(std::string const& why, std::string const& where)
{
  throw exception(TROV_API_FORBIDDEN,
                  "Publishing point directory cannot be removed (" + why +
                    "): " + where);
}

// Whether this process may remove entries from the open directory: it must
// write and enter it (a read-only file system fails too), and in a sticky
// directory it must own the directory or every entry that is not its own.
bool tree_may_change(int fd)
{
  return ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

bool tree_may_unlink(struct stat const& directory, struct stat const& entry,
                     uid_t user)
{
  return (directory.st_mode & S_ISVTX) == 0 || user == 0 ||
         directory.st_uid == user || entry.st_uid == user;
}

// Walks the directory `name` of `parent` as remove_tree_at would, removing
// nothing: refuses a tree deeper than the bound, with more entries than the
// bound, reaching into another file system (its mount point cannot be
// removed) or holding anything this process may not remove.
void survey_tree_at(int parent, std::string const& name,
                    std::string const& where, unsigned depth,
                    tree_survey_t& survey)
{
  if(depth > pubpoint_tree_max_depth)
    tree_refuse("too deep", where);
  tree_fd_t const fd(tree_open_directory_at(parent, name));
  if(fd.get() < 0)
  {
    // Gone, or a link or a file: it is unlinked, never entered.
    if(errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
      return;
    throw_system_error("openat " + where, errno);
  }
  struct stat directory;
  if(::fstat(fd.get(), &directory) != 0)
    throw_system_error("fstat " + where, errno);
  if(depth == 0)
    survey.device_ = directory.st_dev;
  else if(directory.st_dev != survey.device_)
    tree_refuse("another file system is mounted there", where);
  if(!tree_may_change(fd.get()))
    tree_refuse("not writable by the server", where);
  for(std::string const& entry : tree_list_entries(fd.get(), where))
  {
    std::string const entry_where = where + "/" + entry;
    if(++survey.entries_ > pubpoint_tree_max_entries)
      tree_refuse("too many entries", where);
    struct stat status;
    if(::fstatat(fd.get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    {
      if(errno == ENOENT)
        continue;
      throw_system_error("fstatat " + entry_where, errno);
    }
    if(!tree_may_unlink(directory, status, survey.user_))
      tree_refuse("not writable by the server", entry_where);
    if(S_ISDIR(status.st_mode))
      survey_tree_at(fd.get(), entry, entry_where, depth + 1, survey);
  }
}

// Empties the directory `name` of `parent` and removes it.
void remove_tree_at(int parent, std::string const& name,
                    std::string const& where, unsigned depth)
{
  // Checked before by the survey; kept so that a tree that grew deeper
  // since is still not followed without bound.
  if(depth > pubpoint_tree_max_depth)
    tree_refuse("too deep", where);
  tree_fd_t const fd(tree_open_directory_at(parent, name));
  if(fd.get() < 0)
  {
    // Gone, or turned into something that is not a directory since it
    // was looked at: unlink whatever is there now, never follow it.
    if(errno == ENOENT)
      return;
    if(errno != ENOTDIR && errno != ELOOP)
      throw_system_error("openat " + where, errno);
    tree_unlink_entry(parent, name, 0, where);
    return;
  }
  for(std::string const& entry : tree_list_entries(fd.get(), where))
  {
    std::string const entry_where = where + "/" + entry;
    struct stat status;
    if(::fstatat(fd.get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    {
      if(errno == ENOENT)
        continue;
      throw_system_error("fstatat " + entry_where, errno);
    }
    if(S_ISDIR(status.st_mode))
      remove_tree_at(fd.get(), entry, entry_where, depth + 1);
    else
      tree_unlink_entry(fd.get(), entry, 0, entry_where);
  }
  tree_unlink_entry(parent, name, AT_REMOVEDIR, where);
}

} // namespace

void remove_pubpoint_tree(std::string const& directory,
                          std::string const& protected_root)
{
  std::string const path = tree_without_trailing_slashes(directory);
  tree_check_removable(path, protected_root);
  std::string const parent_path = dirname(path);
  tree_fd_t const parent(::open(parent_path.empty() ? "/" : parent_path.c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if(parent.get() < 0)
    throw_system_error("open " + parent_path, errno);
  std::string const name = basename(path);
  // Everything is checked first: a tree that cannot be removed whole is
  // not touched at all, rather than left without its manifest.
  struct stat point;
  if(::fstatat(parent.get(), name.c_str(), &point, AT_SYMLINK_NOFOLLOW) != 0)
    throw_system_error("fstatat " + path, errno);
  struct stat parent_status;
  if(::fstat(parent.get(), &parent_status) != 0)
    throw_system_error("fstat " + parent_path, errno);
  tree_survey_t survey;
  survey.user_ = ::geteuid();
  if(!tree_may_change(parent.get()) ||
     !tree_may_unlink(parent_status, point, survey.user_))
    tree_refuse("not writable by the server", path);
  if(S_ISDIR(point.st_mode))
    survey_tree_at(parent.get(), name, path, 0, survey);
  remove_tree_at(parent.get(), name, path, 0);
}

} // namespace trov
