#include "core/mp4_platform.h"

#include "core/mp4_util.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(O_WRONLY == trov::file_open_write_only, "C library open flags");
static_assert(O_RDWR == trov::file_open_read_write, "C library open flags");
static_assert(O_TRUNC == trov::file_open_truncate, "C library open flags");

namespace {

// The handle value of a closed file; named so that the checks read the same
// on every platform.
constexpr int INVALID_HANDLE_VALUE = -1;

// The mapping granularity: views start at a multiple of it.
uint64_t page_size()
{
  static uint64_t const size = [] {
    long const n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<uint64_t>(n) : uint64_t(4096);
  }();
  return size;
}

// Largest count a single read or write call is asked for.
constexpr std::size_t max_io_chunk = 0x40000000;

std::string io_text(char const* what, std::string const& path,
                    uint64_t offset, uint64_t count)
{
  return std::string(what) + path + " offset=" + trov::to_decimal_u64(offset) +
         " size=" + trov::to_decimal_u64(count);
}

// Flushes the file or directory at `path` to disk. Returns 0, or the errno
// of a flush that failed. A path that cannot be opened for the flush (no
// read access) is left to the rename itself to judge.
int sync_path(std::string const& path, bool directory)
{
  int const flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                    (directory ? O_DIRECTORY : 0);
  int fd;
  do
    fd = ::open(path.c_str(), flags);
  while(fd < 0 && errno == EINTR);
  if(fd < 0)
    return 0;
  int error = 0;
  if(::fsync(fd) != 0)
  {
    // Special files and some file systems cannot be flushed at all; that is
    // not a lost write.
    if(errno != EINVAL && errno != EROFS)
      error = errno;
  }
  ::close(fd);
  return error;
}

// Writes the decimal digits of `value` and then `separator` at `at`;
// returns the end.
char* put_decimal(char* at, uint64_t value, char separator)
{
  char digits[trov::decimal_chars_u64];
  char const* const first = trov::to_decimal_chars_u64(value, digits);
  std::size_t const count = static_cast<std::size_t>(digits + trov::decimal_chars_u64 - first);
  std::memcpy(at, first, count);
  at[count] = separator;
  return at + count + 1;
}

// Device, inode, size, and modification and status-change times to the
// nanosecond of a regular file; empty for anything else. Written into one
// buffer: every request asks for the versions of the files it reads, some
// of them several times.
std::string version_text(struct stat const& st)
{
  if(!S_ISREG(st.st_mode))
    return std::string();
  char text[7 * (trov::decimal_chars_u64 + 1)];
  char* at = text;
  at = put_decimal(at, static_cast<uint64_t>(st.st_dev), ':');
  at = put_decimal(at, static_cast<uint64_t>(st.st_ino), ' ');
  at = put_decimal(at, static_cast<uint64_t>(st.st_size), ' ');
  at = put_decimal(at, static_cast<uint64_t>(st.st_mtim.tv_sec), '.');
  at = put_decimal(at, static_cast<uint64_t>(st.st_mtim.tv_nsec), ' ');
  at = put_decimal(at, static_cast<uint64_t>(st.st_ctim.tv_sec), '.');
  at = put_decimal(at, static_cast<uint64_t>(st.st_ctim.tv_nsec), '\0');
  return std::string(text, static_cast<std::size_t>(at - 1 - text));
}

std::string directory_of(std::string const& path)
{
  std::string dir = trov::dirname(path);
  return dir.empty() ? std::string("/") : dir;
}

} // namespace

namespace trov {

struct file_t::impl
{
  int fd_ = INVALID_HANDLE_VALUE;
  uint64_t size_ = 0;
  std::string path_;
  uint32_t flags_ = 0;
  struct stat stat_ = {};
  uint64_t position_ = 0;
  // False for pipes and terminals: they are read and written in sequence
  // only, at the position.
  bool seekable_ = true;

  ~impl()
  {
    if(fd_ != INVALID_HANDLE_VALUE && !path_.empty())
      ::close(fd_);
  }
};

file_t::file_t()
  : impl_(new impl)
{
}

file_t::~file_t() = default;
file_t::file_t(file_t&&) noexcept = default;
file_t& file_t::operator=(file_t&&) noexcept = default;

bool file_t::is_read_only() const
{
  return (impl_->flags_ & file_open_access_mask) == file_open_read_only;
}

std::string const& file_t::path() const
{
  return impl_->path_;
}

int file_t::descriptor() const
{
  return impl_->fd_ == INVALID_HANDLE_VALUE ? -1 : impl_->fd_;
}

trov_result file_t::open(char const* path, uint32_t flags)
{
  impl& f = *impl_;
  if(f.fd_ != INVALID_HANDLE_VALUE)
    throw_assertion(TROV_500, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "fd_ == INVALID_HANDLE_VALUE");
  TROV_ASSERT(path != nullptr);

  f.flags_ = flags;
  f.path_ = path;
  f.size_ = 0;
  f.position_ = 0;
  f.seekable_ = true;

  uint32_t const mode = flags & file_open_access_mask;
  if(mode == 3)
    throw exception(TROV_500, "Invalid open flags for " + f.path_);

  int fd = INVALID_HANDLE_VALUE;
  int open_error = 0;
  if(!f.path_.empty())
  {
    // Non-blocking only for the open itself, so that a FIFO without a peer
    // cannot hang it.
    int oflags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if(mode == file_open_read_only)
      oflags |= O_RDONLY;
    else
      oflags |= O_RDWR | O_CREAT | ((flags & file_open_truncate) ? O_TRUNC : 0);
    do
      fd = ::open(path, oflags, 0666);
    while(fd < 0 && errno == EINTR);
    if(fd < 0)
      open_error = errno;

    // The status is read whatever the open returned: a missing file is
    // reported here, with its own code.
    int const rc = fd >= 0 ? ::fstat(fd, &f.stat_) : ::stat(path, &f.stat_);
    if(rc != 0)
    {
      int const error = errno;
      if(fd >= 0)
        ::close(fd);
      throw_system_error("Error statting file " + f.path_, error);
    }

    if(fd >= 0 && S_ISDIR(f.stat_.st_mode))
    {
      // A directory is not a file to read; the system refuses to open one
      // for writing, so refuse it for reading too.
      ::close(fd);
      fd = INVALID_HANDLE_VALUE;
      open_error = EISDIR;
    }
    if(fd >= 0)
    {
      int const fl = ::fcntl(fd, F_GETFL);
      if(fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0)
      {
        open_error = errno;
        ::close(fd);
        fd = INVALID_HANDLE_VALUE;
      }
    }
  }
  else
  {
    fd = mode == file_open_read_only ? STDIN_FILENO : STDOUT_FILENO;
    if(::fstat(fd, &f.stat_) != 0)
    {
      open_error = errno;
      fd = INVALID_HANDLE_VALUE;
    }
  }

  if(fd < 0)
    return map_system_error(open_error);

  f.fd_ = fd;
  f.size_ = S_ISREG(f.stat_.st_mode) ? static_cast<uint64_t>(f.stat_.st_size)
                                     : 0;
  f.seekable_ = ::lseek(fd, 0, SEEK_CUR) != -1;
  return TROV_OK;
}

trov_result file_t::close()
{
  impl& f = *impl_;
  if(f.fd_ == INVALID_HANDLE_VALUE)
    throw_assertion(TROV_500, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "fd_ != INVALID_HANDLE_VALUE");
  // The standard streams belong to the process.
  if(!f.path_.empty())
    ::close(f.fd_);
  f.fd_ = INVALID_HANDLE_VALUE;
  return TROV_OK;
}

uint32_t file_t::read(void* buffer, uint64_t offset, uint32_t count)
{
  impl& f = *impl_;
  if(f.fd_ == INVALID_HANDLE_VALUE)
    throw_assertion(TROV_500, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "fd_ != INVALID_HANDLE_VALUE");
  char* out = static_cast<char*>(buffer);

  if(!f.seekable_)
  {
    // A pipe cannot seek: it is read at the position only, and gives what
    // it has.
    if(offset != f.position_)
      throw_system_error("SetFilePointer " + f.path_, ESPIPE);
    ssize_t n;
    do
      n = ::read(f.fd_, out, std::min<std::size_t>(count, max_io_chunk));
    while(n < 0 && errno == EINTR);
    if(n < 0)
      throw_system_error(io_text("Error reading from file ", f.path_, offset,
                                 count), errno);
    f.position_ = offset + static_cast<uint64_t>(n);
    return static_cast<uint32_t>(n);
  }

  uint32_t done = 0;
  while(done < count)
  {
    std::size_t const chunk = std::min<std::size_t>(count - done, max_io_chunk);
    ssize_t const n = ::pread(f.fd_, out + done, chunk,
                              static_cast<off_t>(offset + done));
    if(n < 0)
    {
      if(errno == EINTR)
        continue;
      throw_system_error(io_text("Error reading from file ", f.path_, offset,
                                 count), errno);
    }
    if(n == 0)
      break;
    done += static_cast<uint32_t>(n);
  }
  f.position_ = offset + done;
  return done;
}

int file_t::write(void const* buffer, uint64_t offset, uint32_t count)
{
  impl& f = *impl_;
  if(f.fd_ == INVALID_HANDLE_VALUE)
    throw_assertion(TROV_500, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "fd_ != INVALID_HANDLE_VALUE");
  if(!f.seekable_ && offset != f.position_)
    throw_system_error("SetFilePointer " + f.path_, ESPIPE);

  char const* in = static_cast<char const*>(buffer);
  uint32_t done = 0;
  while(done < count)
  {
    std::size_t const chunk = std::min<std::size_t>(count - done, max_io_chunk);
    ssize_t const n =
      f.seekable_
        ? ::pwrite(f.fd_, in + done, chunk, static_cast<off_t>(offset + done))
        : ::write(f.fd_, in + done, chunk);
    if(n < 0 && errno == EINTR)
      continue;
    if(n <= 0)
    {
      int const error = n < 0 ? errno : 0;
      std::string const text =
        io_text("Error writing to file ", f.path_, offset, count);
      if(n < 0 && done == 0)
        throw_system_error(text, error);
      std::string const written = text + " written=" + to_decimal_u32(done);
      // A full disk usually takes part of a write first: it is still the
      // server's storage that failed, not the bytes being written.
      if(n < 0 && map_system_error(error) == TROV_IO_NO_SPACE_LEFT_ON_DEVICE)
        throw_system_error(written, error);
      throw exception(TROV_IO_WRITE_ERROR, written);
    }
    done += static_cast<uint32_t>(n);
  }
  f.position_ = offset + count;
  f.size_ = std::max(f.size_, offset + count);
  return 1;
}

void file_t::sync_data()
{
  impl& f = *impl_;
  if(f.fd_ == INVALID_HANDLE_VALUE)
    throw_assertion(TROV_500, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "fd_ != INVALID_HANDLE_VALUE");
  if(!f.seekable_)
    return;
  int result;
  do
    result = ::fdatasync(f.fd_);
  while(result != 0 && errno == EINTR);
  // A file system that cannot sync at all (EINVAL) loses nothing by it.
  if(result != 0 && errno != EINVAL)
    throw_system_error("Error syncing file " + f.path_, errno);
}

void file_t::start_write_back(uint64_t offset, uint64_t count)
{
  impl const& f = *impl_;
  TROV_ASSERT(f.fd_ != INVALID_HANDLE_VALUE);
  // Whole pages only: a partial last page is written on by what comes
  // next, and a page being written back may make that write wait.
  uint64_t const granularity = page_size();
  uint64_t const first = offset / granularity * granularity;
  uint64_t const last = (offset + count) / granularity * granularity;
  if(!f.seekable_ || last <= first)
    return;
  // Only a hint: a failure here loses nothing, and sync_data reports what
  // did not reach the disk.
  ::sync_file_range(f.fd_, static_cast<off_t>(first), static_cast<off_t>(last - first),
                    SYNC_FILE_RANGE_WRITE);
}

uint64_t file_t::size() const
{
  return impl_->size_;
}

uint64_t file_t::last_modified() const
{
  TROV_ASSERT(is_read_only());
  return static_cast<uint64_t>(impl_->stat_.st_mtime) * 1000000;
}

uint64_t file_t::last_changed() const
{
  TROV_ASSERT(is_read_only());
  auto micros = [](struct timespec const& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000000 +
           static_cast<uint64_t>(t.tv_nsec) / 1000;
  };
  struct stat const& st = impl_->stat_;
  return std::max(micros(st.st_mtim), micros(st.st_ctim));
}

std::string file_t::get_version() const
{
  TROV_ASSERT(is_read_only());
  if(impl_->path_.empty())
    return std::string();
  return version_text(impl_->stat_);
}

std::string get_file_version(int fd)
{
  struct stat st;
  if(::fstat(fd, &st) != 0)
    return std::string();
  return version_text(st);
}

std::string get_path_version(char const* path)
{
  struct stat st;
  if(::stat(path, &st) != 0)
    return std::string();
  return version_text(st);
}

void* file_t::mmap(uint64_t& offset, uint32_t& size)
{
  impl& f = *impl_;
  if(f.fd_ == INVALID_HANDLE_VALUE)
    throw_assertion(TROV_500, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "fd_ != INVALID_HANDLE_VALUE");
  uint64_t const granularity = page_size();
  bool const writable = !is_read_only();

  uint64_t mapped_end;
  if(writable)
  {
    TROV_ASSERT(offset <= uint64_t(INT64_MAX) - size);
    uint64_t const end = offset + size;
    if(f.size_ < end)
    {
      // Grow the file to the mapped end, but never shrink what another
      // writer has added since the size was read.
      struct stat st;
      if(::fstat(f.fd_, &st) != 0)
        throw_system_error("Error creating file mapping " + f.path_, errno);
      if(static_cast<uint64_t>(st.st_size) < end &&
         ::ftruncate(f.fd_, static_cast<off_t>(end)) != 0)
        throw_system_error("Error creating file mapping " + f.path_, errno);
      f.size_ = end;
    }
    mapped_end = end;
  }
  else
  {
    if(size > f.size_ || offset > f.size_ - size)
      throw exception(TROV_IO_READ_ERROR,
                      io_text("Error reading from file ", f.path_, offset,
                              size) +
                        " filesize=" + to_decimal_u64(f.size_));
    uint64_t const end = offset + size;
    uint64_t const rounded =
      (end + granularity - 1) / granularity * granularity;
    mapped_end = std::min(rounded, f.size_);
  }

  uint64_t const mapped_start = offset / granularity * granularity;
  uint64_t const mapped_size = mapped_end - mapped_start;
  TROV_ASSERT(mapped_size <= UINT32_MAX && "Mapped range too large");

  void* view = MAP_FAILED;
  int error = EINVAL;
  if(mapped_size != 0)
  {
    view = ::mmap(nullptr, static_cast<std::size_t>(mapped_size),
                  writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                  f.fd_, static_cast<off_t>(mapped_start));
    error = errno;
  }
  if(view == MAP_FAILED)
    throw_system_error("Unable to MapViewOfFile " + f.path_ + " [" +
                         to_decimal_u64(mapped_start) + "," +
                         to_decimal_u64(mapped_size) +
                         "> filesize=" + to_decimal_u64(f.size_),
                       error);

  offset = mapped_start;
  size = static_cast<uint32_t>(mapped_size);
  return view;
}

void rename_file(std::string const& source, std::string const& destination)
{
  std::string const text = "MoveFileEx(" + source + "," + destination + ")";

  // The data must be on disk before the name points at it.
  if(int const error = sync_path(source, false))
    throw_system_error(text, error);

  if(::rename(source.c_str(), destination.c_str()) != 0)
    throw_system_error(text, errno);

  std::string const to_dir = directory_of(destination);
  if(int const error = sync_path(to_dir, true))
    throw_system_error(text, error);
  std::string const from_dir = directory_of(source);
  if(from_dir != to_dir)
  {
    if(int const error = sync_path(from_dir, true))
      throw_system_error(text, error);
  }
}

trov_result map_system_error(int error)
{
  switch(error)
  {
  case ENOENT:
    return TROV_IO_NO_SUCH_FILE_OR_DIRECTORY;
  case ENOTDIR:
    return TROV_IO_NOT_A_DIRECTORY;
  case EACCES:
  case EPERM:
  case EISDIR:  // a directory opened as a file
  case EEXIST:
  case ETXTBSY: // a file in use that may not be written
    return TROV_IO_PERMISSION_DENIED;
  case EBADF:
    return TROV_IO_BADF;
  case ESPIPE:
    return TROV_IO_SPIPE;
  case EMFILE:
  case ENFILE:
    return TROV_IO_TOO_MANY_OPEN_FILES;
  case ENOMEM:
    return TROV_OUT_OF_MEMORY;
  case ENAMETOOLONG:
    return TROV_IO_FILENAME_TOO_LONG;
  case ENOSPC:
  case EDQUOT:
  case EFBIG: // past the file size limit set for the server
    return TROV_IO_NO_SPACE_LEFT_ON_DEVICE;
  default:
    return TROV_500;
  }
}

std::string system_error_text(int error)
{
  std::string text = "err=" + std::to_string(error);
  // Only numbers the system knows have a message; strerror_r would make one
  // up ("Unknown error N") for the others.
  if(::strerrorname_np(error) != nullptr)
  {
    char buffer[256];
    std::string message = ::strerror_r(error, buffer, sizeof buffer);
    while(!message.empty() &&
          (message.back() == '\n' || message.back() == '\r'))
      message.pop_back();
    if(!message.empty())
      text += " " + message;
  }
  while(!text.empty() && text.back() == '\r')
    text.pop_back();
  return text;
}

void throw_system_error(std::string const& text, int error)
{
  throw exception(map_system_error(error),
                  text + " " + system_error_text(error));
}

void sleep_ms(uint32_t milliseconds)
{
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void aligned_free(void* pointer)
{
  std::free(pointer);
}

void sync_directory(std::string const& path)
{
  if(int const error = sync_path(path, true))
    throw_system_error("Error syncing directory " + path, error);
}

} // namespace trov
