/*
 * Each operation first asserts which kinds of URL it accepts, then turns the URL into a path with
 * create_path_from_url and hands that to a POSIX call or to rename_file. Nothing is remembered
 * between calls, so an answer from exists or is_dir can be out of date by the time a later call
 * acts on it. When the system refuses, the outcome depends on the operation: a result code, an
 * empty list, an exception that carries the path, or nothing at all in remove.
 */
#include "core/mp4_url_file.h"

#include "core/mp4_platform.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace trov {

namespace {

// The mode `read_status` (stat, or lstat for a link itself) finds for the
// file at `path`; a failure throws as `what` and the path.
mode_t mode_of(std::string const& path, int (*read_status)(char const*, struct stat*),
               char const* what)
{
  struct stat status;
  if(read_status(path.c_str(), &status) != 0)
    throw_system_error(what + path, errno);
  return status.st_mode;
}

} // namespace

trov_result exists(url_t const& url)
{
  TROV_ASSERT(url.is_file() || !url.is_path_absolute());
  std::string const path = create_path_from_url(url);
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? TROV_OK
                                            : TROV_IO_NO_SUCH_FILE_OR_DIRECTORY;
}

bool is_dir(url_t const& url)
{
  TROV_ASSERT(url.is_file() || !url.is_path_absolute());
  return S_ISDIR(mode_of(create_path_from_url(url), ::stat, "is_dir stat "));
}

bool is_symlink(url_t const& url)
{
  TROV_ASSERT(url.is_file() || !url.is_path_absolute());
  // lstat is needed here: stat would follow the link and report the mode of its target.
  return S_ISLNK(mode_of(create_path_from_url(url), ::lstat, "is_symlink GetFileAttributes "));
}

std::vector<url_t> listdir(url_t const& url)
{
  TROV_ASSERT(url.is_file() || !url.is_path_absolute());
  std::string const path = create_path_from_url(url);

  std::vector<url_t> entries;
  // The unique_ptr closes the directory on every way out, also when building or storing an entry
  // throws.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
  if(!dir)
    return entries;
  while(dirent const* entry = ::readdir(dir.get()))
  {
    // A caller that descends into the listed directories would otherwise come back to this one or
    // climb to its parent.
    if(std::strcmp(entry->d_name, ".") == 0 ||
       std::strcmp(entry->d_name, "..") == 0)
      continue;
    entries.push_back(create_url_from_path(path + "/" + entry->d_name));
  }
  return entries;
}

void mkdir(url_t const& url)
{
  TROV_ASSERT(url.is_file() || !url.is_path_absolute());
  std::string const path = create_path_from_url(url);
  if(::mkdir(path.c_str(), 0777) == 0)
    return;
  // Saved at once, because the stat below can overwrite errno.
  int const error = errno;
  struct stat status;
  // EEXIST is also what a plain file of that name gives, so the type decides. stat follows links,
  // so a link to a directory passes.
  if(error == EEXIST && ::stat(path.c_str(), &status) == 0 &&
     S_ISDIR(status.st_mode))
    return;
  throw_system_error("CreateDirectory " + path, error);
}

void rmdir(url_t const& url)
{
  TROV_ASSERT(url.is_file() || !url.is_path_absolute());
  std::string const path = create_path_from_url(url);
  if(::rmdir(path.c_str()) == 0 || errno == ENOENT)
    return;
  throw_system_error("RemoveDirectory " + path, errno);
}

void remove(url_t const& url)
{
  TROV_ASSERT(!(url.is_http() || url.is_https()));
  std::string const path = create_path_from_url(url);
  (void)::unlink(path.c_str());
}

void rename(url_t const& src, url_t const& dst)
{
  TROV_ASSERT(!(src.is_http() || src.is_https()));
  TROV_ASSERT(!(dst.is_http() || dst.is_https()));
  rename_file(create_path_from_url(src), create_path_from_url(dst));
}

} // namespace trov
