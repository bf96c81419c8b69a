#ifndef QUILLON_IO_MP4_HANDLER_IO_FILE_H
#define QUILLON_IO_MP4_HANDLER_IO_FILE_H

// I/O handlers for resources on the local file system.
//
// The read-based handler reads every cached range into a buffer of its own
// and writes flushed buffers back to the file: it serves stored media, which
// may be truncated or replaced while they are read. The memory-mapped
// handler serves every cached range as a view of the file mapped into
// memory, without a copy; it is only for files that nobody else shrinks
// while the views live (a file that shrinks under a view raises SIGBUS in
// whoever touches the lost pages).

#include "core/mp4_platform.h"
#include "core/mp4_uri.h"
#include "io/mp4_handler_io.h"

#include <cstdint>
#include <memory>
#include <string>

struct mp4_process_context_t;

/// A new memory-mapped file handler for `url` (a file URL or a plain path;
/// "stdout:" names the standard output), opened with `flags` (open mode in
/// bits 0 and 1). Its size is the file size at open; it answers the
/// statistics of trov::stat_handler_file. Throws the file layer's
/// TROV_IO_NO_SUCH_FILE_OR_DIRECTORY "Error statting file <path> ..." for a
/// missing file and "Can't open <path>" with the mapped code for a file that
/// exists but cannot be opened.
std::unique_ptr<trov_handler_io_t> create_handler_io_file(
  mp4_process_context_t* context, trov::url_t const& url, uint32_t flags);

/// A new read-based file handler: cached ranges are read into owned buffers
/// (left zero-filled in write-only mode) and flushed buffers are written back
/// at their offsets. A file that shrinks while it is read gives a read
/// error, never a signal. It answers the statistics of
/// trov::stat_handler_file. The paths "/dev/null" and "/dev/zero" are never
/// opened: their size is 0, flushes write nothing and they have no
/// statistics of a file. Failures as for create_handler_io_file.
std::unique_ptr<trov_handler_io_t> create_handler_io_file_posix(
  mp4_process_context_t* context, trov::url_t const& url, uint32_t flags);

namespace trov {

/// What the two file handlers share: the stored file they read, so that
/// whoever sends unread ranges of it can reach the file itself (see
/// trov::get_file_range).
class file_handler_base_t : public trov_handler_io_t
{
public:
  using trov_handler_io_t::trov_handler_io_t;

  /// The file the handler opened; null when it opened none (a device the
  /// read-based handler never opens).
  virtual file_t const* stored_file() const = 0;

  file_handler_base_t const* as_file_handler() const final { return this; }

  /// The identity trov::get_handler_identity found for the handler, kept
  /// once found (empty before): it is made of what the handler opened (the
  /// URL, the size, the stored file's status), which does not change while
  /// the handler is open, and a request asks for it many times.
  mutable std::string identity_;
};

/// Opens `file` at `path` for a file handler with the handler's open flags
/// (the handler-only bits such as io_flag_no_mmap are not passed on). Throws
/// "Can't open " + path with the file layer's code when the file exists but
/// cannot be opened; a missing file fails inside file_t::open. A file to
/// read that the server may not read throws TROV_503 "<path>: the server may
/// not read it (<system error>)": the server's condition, not the client's.
void open_handler_file(file_t& file, std::string const& path, uint32_t flags);

/// The statistics a file handler answers besides the base ones, for `file`
/// opened read-only: "last_modified" (file_t::last_modified), "last_changed"
/// (file_t::last_changed) and "version" (file_t::get_version; TROV_NOP when
/// that is empty). TROV_NOP for any other name, and for a file open for
/// writing: its contents are not settled.
trov_result stat_handler_file(file_t const& file, char const* name,
                              std::string& value);

} // namespace trov

#endif
