#include "io/mp4_handler_io_file.h"

#include "core/mp4_util.h"
#include "core/reached_file.h"
#include "io/db_file_modes.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace trov {

namespace {

// A file that exists but that the server may not read is no mistake of the
// client's who asked for it: the server's files are set up wrongly, as a
// database the server may not write is. A directory stays the client's.
void refuse_unreadable(std::string const& path)
{
  int const error =
    ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0 ? 0 : errno;
  if(is_permission_error(error))
    throw exception(TROV_503, path + ": the server may not read it (" +
                                system_error_text(error) + ")");
}

// A file read is judged by the file that was opened, not by its name alone:
// the name was judged before (by the location's guard, or by the document
// that names it), and a link on its way may since lead elsewhere, or may
// lead under an innocent name to a publishing point's stored file or to a
// document with content keys.
void refuse_unnamed_guarded_file(file_t& file, std::string const& path)
{
  if(path.empty() || !file.is_read_only() || file.get_version().empty())
    return;
  std::string const reached = get_opened_file_path(file.descriptor(), path);
  if(!reached.empty() && !reaches_unnamed_guarded_file(path, reached))
    return;
  file.close();
  throw exception(TROV_403, "Refused a file reached through a symbolic link: " + path);
}

} // namespace

void open_handler_file(file_t& file, std::string const& path, uint32_t flags)
{
  // The no-mmap bit is the handler's business; to the C library the same
  // value means O_APPEND, which would send every positioned write to the end.
  trov_result const result = file.open(path.c_str(), flags & ~io_flag_no_mmap);
  if(result == TROV_IO_PERMISSION_DENIED &&
     (flags & file_open_access_mask) == file_open_read_only)
    refuse_unreadable(path);
  if(result != TROV_OK)
    throw exception(result, "Can't open " + path);
  refuse_unnamed_guarded_file(file, path);
}

trov_result stat_handler_file(file_t const& file, char const* name,
                              std::string& value)
{
  if(name == nullptr || !file.is_read_only())
    return TROV_NOP;
  std::string answer;
  if(std::strcmp(name, "last_modified") == 0)
    answer = to_decimal_u64(file.last_modified());
  else if(std::strcmp(name, "last_changed") == 0)
    answer = to_decimal_u64(file.last_changed());
  // Finer than the modification time's whole seconds: what caches and
  // entity tags compare, so that a rewrite within a second is seen.
  else if(std::strcmp(name, "version") == 0)
    answer = file.get_version();
  if(answer.empty())
    return TROV_NOP;
  value = answer;
  return TROV_OK;
}

} // namespace trov

namespace {

// Reports a view that could not be released. It runs in a destructor that
// may outlive the handler and its request, so it writes to standard error
// itself rather than through a context that may be gone.
void report_unmap_failure(int error)
{
  trov::exception const failure(
    TROV_403,
    std::string("file_range: UnmapViewOfFile err=") + std::strerror(error));
  std::string const line = std::string(failure.what()) + "\n";
  ssize_t const written = ::write(STDERR_FILENO, line.data(), line.size());
  static_cast<void>(written); // nothing is left to report a failure to
}

// A view of the file mapped into memory. The view is independent of the
// file descriptor, so it stays valid after the handler has been closed.
class io_cached_range_file : public trov::io_cached_range
{
public:
  io_cached_range_file(uint64_t offset, uint32_t size, void* view)
    : io_cached_range(offset, size), view_(view)
  {
  }

  ~io_cached_range_file() override
  {
    if(::munmap(view_, size_) != 0)
      report_unmap_failure(errno);
  }

  uint8_t* data() override { return static_cast<uint8_t*>(view_); }

private:
  void* view_;
};

class file_handler_t : public trov::file_handler_base_t
{
public:
  file_handler_t(mp4_process_context_t* context, trov::url_t const& url,
                 uint32_t flags)
    : file_handler_base_t(context, url, flags),
      path_(trov::create_path_from_url(url))
  {
    trov::open_handler_file(file_, path_, flags);
    size_ = file_.size();
  }

  ~file_handler_t() override { file_.close(); }

  trov::file_t const* stored_file() const override { return &file_; }

  trov_result stat(char const* name, std::string& value) override
  {
    trov_result const result = trov::stat_handler_file(file_, name, value);
    return result == TROV_NOP ? trov_handler_io_t::stat(name, value) : result;
  }

  // A writable view is the file itself: there is nothing to write.
  void flush(trov::io_buf_ptr& buf) override { buf.reset(); }

  // Pages written through a shared view are the file's own dirty pages:
  // syncing the file's data writes them too.
  void sync() override { file_.sync_data(); }

  void start_sync(uint64_t offset, uint64_t size) override
  {
    file_.start_write_back(offset, size);
  }

  trov::io_cached_ranges_t create_io_cached_ranges(
    trov::io_ranges_t const& io_ranges) override
  {
    return trov::make_each_cached_range(
      io_ranges, [this](trov::io_range_t const& io_range) -> trov::io_cached_range_ptr {
        // The file layer widens the range to whole pages (cut at the end
        // of a read-only file), so neighbouring reads hit the cache.
        uint64_t offset = io_range.offset;
        uint32_t size = io_range.size;
        void* view = file_.mmap(offset, size);
        return std::make_shared<io_cached_range_file>(offset, size, view);
      });
  }

private:
  std::string path_;
  trov::file_t file_;
};

} // namespace

std::unique_ptr<trov_handler_io_t> create_handler_io_file(
  mp4_process_context_t* context, trov::url_t const& url, uint32_t flags)
{
  return std::make_unique<file_handler_t>(context, url, flags);
}
