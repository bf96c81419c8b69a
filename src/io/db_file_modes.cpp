#include "io/db_file_modes.h"

#include "core/mp4_platform.h"
#include "io/db_exception.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trov {

namespace {

// The files SQLite keeps beside a database, by the ends of their names.
char const* const db_side_file_suffixes[] = {"-wal", "-shm", "-journal"};

// 0 when the server (its effective user) may read and write `path`, else
// the errno value that says why not.
int write_access_error(std::string const& path)
{
  return ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Gives the regular file `path` the mode `mode`; 0 or the errno value of
// the failure. A symbolic link is never followed.
int set_file_mode(std::string const& path, mode_t mode)
{
  int const fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if(fd < 0)
    return errno;
  struct stat status;
  int error = 0;
  if(::fstat(fd, &status) != 0)
    error = errno;
  else if(!S_ISREG(status.st_mode))
    error = EACCES;
  else if(::fchmod(fd, mode) != 0)
    error = errno;
  ::close(fd);
  return error;
}

void mend_side_file(std::string const& path, mode_t database_mode)
{
  int error = write_access_error(path);
  // Missing is as SQLite wants it; other failures are SQLite's to report.
  if(!is_permission_error(error))
    return;
  error = set_file_mode(path, database_mode);
  if(error == 0)
    error = write_access_error(path);
  if(error != 0)
    throw db_permission_exception(path + ": the server may not write it, nor give it "
                                  "the database's mode (" + system_error_text(error) + ")");
}

// SQLite, refused the new file, retries it read-only and reports the
// retry's ENOENT as a database that cannot be opened: the folder is
// looked at first, so that a server that may not write it says so.
void check_folder_for_creating(std::string const& path)
{
  std::string::size_type const slash = path.rfind('/');
  std::string const folder =
    slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int const error = ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0
                      ? 0 : errno;
  if(is_permission_error(error))
    throw db_permission_exception(path + ": the server may not make the database in "
                                  "its folder (" + system_error_text(error) + ")");
}

} // namespace

bool is_permission_error(int error)
{
  return error == EACCES || error == EPERM || error == EROFS;
}

void prepare_db_files_for_writing(std::string const& path, bool creates)
{
  struct stat status;
  if(::stat(path.c_str(), &status) != 0)
  {
    if(errno == ENOENT && creates)
      check_folder_for_creating(path);
    return;
  }
  int const error = write_access_error(path);
  if(is_permission_error(error))
    throw db_permission_exception(path + ": the server may not write the database (" +
                                  system_error_text(error) + ")");
  for(char const* suffix : db_side_file_suffixes)
    mend_side_file(path + suffix, status.st_mode & 0777);
}

} // namespace trov
