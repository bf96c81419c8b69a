/*
 * Finds the path behind an already open descriptor and judges whether it is something that the
 * name used for opening did not reveal. The kernel's link is asked first; the name is resolved
 * again only when that yields nothing. The path found can then be held against the written name,
 * once for publishing point stores and once for key documents.
 */
#include "core/reached_file.h"

#include "core/mp4_file_format.h"
#include "core/pubpoint_store.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trov {

namespace {

std::string kernel_path_of(int fd)
{
  std::string const link = "/proc/self/fd/" + std::to_string(fd);
  char target[PATH_MAX + 1];
  ssize_t const size = ::readlink(link.c_str(), target, PATH_MAX);
  // readlink adds no terminating null, so size alone bounds the text. A descriptor with no file
  // path, such as a pipe, reads like "pipe:[123]" and is turned away here for lack of a leading
  // slash.
  if(size <= 0 || target[0] != '/')
    return std::string();
  std::string path(target, static_cast<std::size_t>(size));
  // A file removed since it was opened keeps its last path, marked.
  constexpr std::string_view deleted = " (deleted)";
  if(path.size() > deleted.size() &&
     path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

bool same_file(struct stat const& a, struct stat const& b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `name` resolved, when that still is the file open on `fd`.
std::string resolved_name_of(int fd, std::string const& name)
{
  std::unique_ptr<char, void (*)(void*)> const real(::realpath(name.c_str(), nullptr),
                                                     &std::free);
  struct stat opened;
  struct stat named;
  // lstat does not follow a link put at the resolved path after realpath ran, so such a link shows
  // its own inode and the comparison fails.
  if(!real || ::fstat(fd, &opened) != 0 || ::lstat(real.get(), &named) != 0 ||
     !same_file(opened, named))
    return std::string();
  return real.get();
}

// `path` as an absolute path by its text, so that a relative name is
// judged with the folders it lies in.
std::string absolute_text(std::string const& path)
{
  if(!path.empty() && path[0] == '/')
    return path;
  std::unique_ptr<char, void (*)(void*)> const cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? std::string(cwd.get()) + "/" + path : path;
}

} // namespace

std::string get_opened_file_path(int fd, std::string const& name)
{
  std::string path = kernel_path_of(fd);
  if(path.empty())
    path = resolved_name_of(fd, name);
  return path;
}

bool names_key_document(std::string_view path)
{
  std::string_view const name = path.substr(path.rfind('/') + 1);
  std::size_t length = name.size();
  switch(get_format_by_extension(name.data(), length))
  {
  case FILE_FORMAT_ISM:
  case FILE_FORMAT_ISML:
  case FILE_FORMAT_SMIL:
  case FILE_FORMAT_CPIX:
    return true;
  default:
    break;
  }
  constexpr std::string_view key = ".key";
  return name.size() > key.size() &&
         strncasecmp(name.data() + name.size() - key.size(), key.data(), key.size()) == 0;
}

bool reaches_unnamed_guarded_file(std::string const& written, std::string_view reached)
{
  // In the working directory /srv/live.isml.d the written name a.mp4 becomes
  // /srv/live.isml.d/a.mp4, which already names the store, so this test does not fire. The key
  // test below needs only the last component.
  if(names_pubpoint_store(reached) && !names_pubpoint_store(absolute_text(written)))
    return true;
  return names_key_document(reached) && !names_key_document(written);
}

} // namespace trov
