#include "io/temporary_file.h"

#include "core/mp4_hash.h"
#include "core/mp4_platform.h"
#include "core/mp4_util.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trov {

namespace {

constexpr std::size_t random_digits = 16;

// Only the owner may read a temporary file: it holds a manifest's content
// keys before the final mode is set.
constexpr mode_t temporary_mode = 0600;

struct dir_closer_t
{
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_lower_hex(std::string const& text)
{
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool is_decimal(std::string const& text)
{
  return !text.empty() && text.size() <= 9 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// What follows the marker in a temporary file's name: "<pid>.<hex>", or
// "<hex>" alone as writers before the pid was named made it (pid 0). False
// for a name this writer never makes: such a file is left alone.
bool parse_temporary_suffix(std::string const& suffix, pid_t& pid)
{
  std::string::size_type const dot = suffix.find('.');
  std::string const digits =
    dot == std::string::npos ? suffix : suffix.substr(dot + 1);
  if(digits.size() != random_digits || !is_lower_hex(digits))
    return false;
  pid = 0;
  if(dot == std::string::npos)
    return true;
  std::string const number = suffix.substr(0, dot);
  if(!is_decimal(number))
    return false;
  pid = static_cast<pid_t>(std::stol(number));
  return pid > 0;
}

// A process of this machine that may still be writing: an unknown pid
// never is; a pid that exists (EPERM: another user's) may be.
bool writer_is_running(pid_t pid)
{
  if(pid <= 0)
    return false;
  if(pid == ::getpid())
    return true;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool unchanged_for_leftover_age(struct stat const& status)
{
  std::time_t const now = std::time(nullptr);
  return now - status.st_mtime >= temporary_file_leftover_age.count();
}

std::vector<std::string> names_with_prefix(int dir_fd,
                                           std::string const& prefix)
{
  std::vector<std::string> names;
  int const copy = ::dup(dir_fd);
  if(copy < 0)
    return names;
  std::unique_ptr<DIR, dir_closer_t> const dir(::fdopendir(copy));
  if(!dir)
  {
    ::close(copy);
    return names;
  }
  while(dirent const* entry = ::readdir(dir.get()))
  {
    std::string name(entry->d_name);
    if(name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
      names.push_back(std::move(name));
  }
  return names;
}

// A leftover is a file whose writer is gone *and* that nobody touched for a
// while. The pid alone is not enough: a folder shared by servers on other
// machines or in other containers names pids this machine does not know,
// and their writers may be busy; the age alone is not enough either, as a
// slow writer here may take longer. Both together never remove a file that
// a live writer still renames. A writer that holds the target's lock needs
// no age: no writer of this machine is between creating and renaming.
void remove_temporary_files(std::string const& target, bool whatever_age)
{
  std::string const prefix = basename(target) + temporary_file_marker;
  int const dir_fd = ::open(dirname(target).c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if(dir_fd < 0)
    return;
  for(std::string const& name : names_with_prefix(dir_fd, prefix))
  {
    pid_t pid;
    struct stat status;
    if(!parse_temporary_suffix(name.substr(prefix.size()), pid) ||
       ::fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
       !S_ISREG(status.st_mode) || writer_is_running(pid) ||
       !(whatever_age || unchanged_for_leftover_age(status)))
      continue;
    (void)::unlinkat(dir_fd, name.c_str(), 0);
  }
  ::close(dir_fd);
}

} // namespace

void remove_leftover_temporary_files(std::string const& target)
{
  remove_temporary_files(target, false);
}

void remove_dead_writers_temporary_files(std::string const& target)
{
  remove_temporary_files(target, true);
}

temporary_file_t::temporary_file_t(std::string const& target)
  : target_(target)
{
  remove_leftover_temporary_files(target_);
  std::string const stem =
    target_ + temporary_file_marker + std::to_string(::getpid()) + ".";
  for(int attempt = 0;; ++attempt)
  {
    uint8_t random[random_digits / 2];
    get_random_bytes(random, sizeof random);
    path_ = stem + encode(random, random + sizeof random, encode_lower_case);
    fd_ = ::open(path_.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 temporary_mode);
    if(fd_ >= 0)
      return;
    if(errno != EEXIST || attempt == 15)
      throw_system_error("Can't create temporary file " + path_, errno);
  }
}

temporary_file_t::~temporary_file_t()
{
  ::close(fd_);
  if(!replaced_)
    (void)::unlink(path_.c_str());
}

// A file that replaces a target keeps the target's mode, so a manifest stays
// exactly as readable as its operator made it. A new target is readable by
// the server's group but never by everyone: it may hold content keys, and
// the umask of a web server is often 022.
void temporary_file_t::replace_target()
{
  struct stat status;
  mode_t mode = temporary_file_new_target_mode;
  if(::lstat(target_.c_str(), &status) == 0 && S_ISREG(status.st_mode))
    mode = status.st_mode & 0777;
  if(::fchmod(fd_, mode) != 0)
    throw_system_error("Can't set the mode of " + path_, errno);
  rename_file(path_, target_);
  replaced_ = true;
}

} // namespace trov
