#ifndef QUILLON_CORE_MP4_PLATFORM_H
#define QUILLON_CORE_MP4_PLATFORM_H

// The one place where the system touches the operating system's files:
// an open file with positioned reads and writes and memory mapping, the
// durable rename, and the conversion of system errors (errno values) into
// trov::exception with a result code.

#include "core/mp4_exception.h"
#include "core/mp4_named_mutex.h"

#include <cstdint>
#include <memory>
#include <string>

namespace trov {

/// Open flags of trov::file_t: the C library's values. The access mode is in
/// the low two bits (0 read only, 1 write only, 2 read/write; 3 is invalid).
constexpr uint32_t file_open_read_only = 0;
constexpr uint32_t file_open_write_only = 1;
constexpr uint32_t file_open_read_write = 2;
constexpr uint32_t file_open_access_mask = 3;
/// Create or truncate the file (the C library's O_TRUNC).
constexpr uint32_t file_open_truncate = 0x200;

/// An open file with positioned reads and writes and memory mapping.
///
/// Paths are UTF-8 texts passed to the system unchanged. Modes 1 and 2 open
/// the file for reading and writing and create it when it does not exist;
/// mode 0 opens an existing file for reading. An empty path stands for the
/// process's standard input (mode 0) or standard output (modes 1 and 2),
/// which close() leaves open.
///
/// A file_t belongs to one user at a time: its position bookkeeping makes it
/// unsafe to share between threads without a lock.
///
/// Memory mapping: a mapped file that another writer shrinks under the map
/// raises SIGBUS on access. Map only files that are not truncated while in
/// use (stored media, append-only live files); read the others.
class file_t
{
public:
  struct impl;

  /// A closed file: empty path, size and position 0.
  file_t();

  /// Closes a still-open file (standard streams stay open).
  ~file_t();

  file_t(file_t const&) = delete;
  file_t& operator=(file_t const&) = delete;

  /// A moved-from file may only be destroyed or assigned to.
  file_t(file_t&&) noexcept;
  file_t& operator=(file_t&&) noexcept;

  /// Opens `path` (UTF-8, zero-terminated) with `flags`. The file must be
  /// closed. Returns TROV_OK, or the mapped code of a file that exists but
  /// cannot be opened (a directory, no access, too many open files); the file
  /// then stays closed and open may be called again.
  ///
  /// Throws TROV_500 "Invalid open flags for " + path for access mode 3, and
  /// the system error "Error statting file " + path when the file's status
  /// cannot be read (a missing file gives TROV_IO_NO_SUCH_FILE_OR_DIRECTORY).
  trov_result open(char const* path, uint32_t flags);

  /// Closes the file (a standard stream stays open for the process).
  /// The file must be open. Returns TROV_OK.
  trov_result close();

  /// Reads up to `count` bytes at `offset` into `buffer` and returns the
  /// number read; fewer than asked (end of file) is no error. A pipe returns
  /// what it has (at least one byte unless it is at its end) and can only be
  /// read at the current position.
  ///
  /// Throws "Error reading from file " + path + " offset=" + offset +
  /// " size=" + count, or "SetFilePointer " + path when the offset of a pipe
  /// is not the current position.
  uint32_t read(void* buffer, uint64_t offset, uint32_t count);

  /// Writes `count` bytes at `offset`; the size becomes at least offset +
  /// count. Returns non-zero on success.
  ///
  /// Throws the system error "Error writing to file " + path + " offset=" +
  /// offset + " size=" + count; a write that stopped after some bytes throws
  /// TROV_IO_WRITE_ERROR with that text followed by " written=" and the
  /// number written, except that a full disk (or quota, or file size limit)
  /// throws that text as a system error (TROV_IO_NO_SPACE_LEFT_ON_DEVICE).
  int write(void const* buffer, uint64_t offset, uint32_t count);

  /// Puts the bytes written so far (and the size) on the disk: fdatasync.
  /// Nothing for a pipe or a terminal. Throws the system error "Error
  /// syncing file " + path.
  void sync_data();

  /// Starts putting the whole pages of [offset, offset + count) on the disk
  /// and returns without waiting for them: what sync_data waits for later
  /// is then mostly written already. Durable only after sync_data. Nothing
  /// for a pipe or a terminal, nor where the system cannot start it.
  void start_write_back(uint64_t offset, uint64_t count);

  /// The file size: read at open, raised by writes and by writable mappings
  /// that reach beyond it.
  uint64_t size() const;

  /// The modification time in microseconds since 1970 (whole seconds).
  /// Only for a read-only file (check "is_read_only()").
  uint64_t last_modified() const;

  /// The later of the modification and status-change times in microseconds
  /// since 1970, to the resolution the file system keeps: when the file
  /// last changed in any way, for telling whether it is still settling.
  /// Only for a read-only file.
  uint64_t last_changed() const;

  /// What tells this version of a regular file from any other: device,
  /// inode, size, and modification and status-change times to the
  /// nanosecond, as they were at open. Empty for a standard stream or
  /// anything that is not a regular file. A rewrite in place changes the
  /// status-change time even when it keeps the size and sets the
  /// modification time back. Only for a read-only file.
  std::string get_version() const;

  /// True when the access mode of the last open is 0.
  bool is_read_only() const;

  /// The path given to open (empty for the standard streams).
  std::string const& path() const;

  /// The descriptor of the open file; -1 when it is closed.
  int descriptor() const;

  /// Maps [offset, offset + size) and returns the address of the view.
  ///
  /// The view starts at `offset` rounded down to the page size; `offset`
  /// returns that start and `size` the number of bytes mapped from it: the
  /// caller's data lies (requested offset - mapped start) bytes into the
  /// view. For a read-only file the end is rounded up to the page size but
  /// not beyond the file size, and a range past the end of the file throws
  /// TROV_IO_READ_ERROR "Error reading from file " + path + " offset=" +
  /// offset + " size=" + size + " filesize=" + file size. For a writable file
  /// the end is the requested one and the file grows to it.
  ///
  /// A view that cannot be made throws the system error "Error creating file
  /// mapping " + path (growing the file) or "Unable to MapViewOfFile " +
  /// path + " [" + start + "," + size + "> filesize=" + file size (an empty
  /// view included). The caller releases the view with ::munmap(address,
  /// size) using the returned values.
  void* mmap(uint64_t& offset, uint32_t& size);

private:
  std::unique_ptr<impl> impl_;
};

/// The version of the file open as descriptor `fd`, in the form that
/// file_t::get_version gives for a file opened read-only: what tells whether
/// a descriptor opened later is still on the version a file_t read. Empty
/// when its status cannot be read or it is not a regular file.
std::string get_file_version(int fd);

/// The same of the file that `path` names now (symbolic links followed);
/// empty when there is none or it is not a regular file.
std::string get_path_version(char const* path);

/// Moves `source` to `destination`, replacing an existing destination, and
/// returns only once the move is on disk: the file is flushed before the
/// rename and the directories after it. Both paths are UTF-8 texts. Failure
/// throws the system error "MoveFileEx(" + source + "," + destination + ")".
void rename_file(std::string const& source, std::string const& destination);

/// Puts the directory's entries on the disk (fsync of the directory), so
/// that a file created in it outlives a power loss. A file system that
/// cannot sync directories loses nothing by it; another failure throws the
/// system error "Error syncing directory " + path.
void sync_directory(std::string const& path);

/// The result code of a system error number (an errno value):
/// ENOENT -> TROV_IO_NO_SUCH_FILE_OR_DIRECTORY, ENOTDIR ->
/// TROV_IO_NOT_A_DIRECTORY, EACCES, EPERM, EISDIR, EEXIST, ETXTBSY ->
/// TROV_IO_PERMISSION_DENIED, EBADF -> TROV_IO_BADF, ESPIPE -> TROV_IO_SPIPE,
/// EMFILE, ENFILE -> TROV_IO_TOO_MANY_OPEN_FILES, ENOMEM ->
/// TROV_OUT_OF_MEMORY, ENAMETOOLONG -> TROV_IO_FILENAME_TOO_LONG, ENOSPC,
/// EDQUOT, EFBIG -> TROV_IO_NO_SPACE_LEFT_ON_DEVICE, any other -> TROV_500.
trov_result map_system_error(int error);

/// "err=" and the number in decimal, followed by a space and the system's
/// message for it when the system knows the number.
std::string system_error_text(int error);

/// Throws trov::exception with the code map_system_error(error) and the
/// text `text` + " " + system_error_text(error).
[[noreturn]] void throw_system_error(std::string const& text, int error);

/// Suspends the calling thread for `milliseconds`.
void sleep_ms(uint32_t milliseconds);

/// Releases memory obtained from the C library's aligned allocation
/// (aligned_alloc, posix_memalign); a null pointer is ignored.
void aligned_free(void* pointer);

} // namespace trov

#endif
