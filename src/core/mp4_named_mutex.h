#ifndef QUILLON_CORE_MP4_NAMED_MUTEX_H
#define QUILLON_CORE_MP4_NAMED_MUTEX_H

#include <cstdint>
#include <string>

#include <sys/types.h>

namespace trov {

/// A system-wide lock by name, shared by every process and thread that uses
/// the same name (the publishing-point code passes its manifest URL).
///
/// Each name has a lock file in one lock directory: the directory named by
/// the environment variable QUILLON_LOCK_DIR when it is set and not empty,
/// else "/tmp/quillon-locks". The file name is the SHA-256 of the name in
/// lower-case hexadecimal followed by ".lock", so a name never becomes a
/// path. A missing lock directory is created world-writable with the sticky
/// bit (mode 01777, like /tmp) so that the web server's processes share it
/// whichever user created it first; lock files are readable by all and are
/// never removed. Where other users of the host are not trusted, point
/// QUILLON_LOCK_DIR at a directory that only the web server's user can write.
///
/// The lock is an exclusive flock(2) on a descriptor of its own, so it
/// excludes other threads of the process as well as other processes. Like
/// the system mutexes it stands in for, it is recursive per thread: a thread
/// that owns the name may lock it again through another object, and the
/// name is released when the last of its objects is destroyed. A process
/// that ends without releasing (a crash, kill -9) releases it with its
/// descriptors, and the next waiter acquires it. A child made by fork()
/// without exec() neither owns nor can release its parent's lock.
class named_mutex_t
{
public:
  /// Opens the lock of `name`, creating the lock directory and file when they
  /// do not exist yet, without taking it. Failure throws the system error
  /// "Error creating lock directory " + directory or "Error opening lock
  /// file " + file path.
  explicit named_mutex_t(std::string const& name);

  /// Releases the lock when this object holds it and closes it.
  ~named_mutex_t();

  named_mutex_t(named_mutex_t const&) = delete;
  named_mutex_t& operator=(named_mutex_t const&) = delete;

  /// Returns once the calling thread owns the lock: a first attempt does not
  /// wait; when it does not get the lock, it waits without a time limit. A
  /// lock whose previous owner ended without releasing it counts as
  /// acquired. A second call through the same object does nothing. Never
  /// returns without the lock: a failure of the system throws the system
  /// error "Error locking named mutex " + lock file path.
  void lock();

  /// The same as lock(), but waits at most `timeout_ms` milliseconds for
  /// another owner to release the name: false when it did not come free in
  /// that time (nothing is held then), true once the calling thread owns it.
  bool try_lock_for(uint32_t timeout_ms);

  /// Releases what this object's lock() took (the name itself once the
  /// thread's last holder releases it) and keeps the lock file open, so
  /// that a lock taken and released often (per stored fragment) costs two
  /// flock calls rather than an open and a close as well. Nothing when the
  /// object does not hold the lock. Never throws.
  void unlock() noexcept;

  /// The name given to the constructor.
  std::string const& name() const { return name_; }

  /// The path of the lock file.
  std::string const& lock_path() const { return lock_path_; }

  /// The lock directory in use (see the class comment).
  static std::string lock_directory();

  /// The lock file name of `name`: lower-case hexadecimal SHA-256 of the
  /// name's bytes and ".lock".
  static std::string lock_file_name(std::string const& name);

private:
  void open_lock_file();
  /// lock() for a negative timeout, else try_lock_for().
  bool acquire(int64_t timeout_ms);

  std::string name_;
  std::string lock_path_;
  int fd_ = -1;         // own descriptor, not yet holding the lock
  pid_t fd_pid_ = 0;    // process that opened fd_
  pid_t lock_pid_ = 0;  // process in which lock() succeeded
  bool locked_ = false;
};

} // namespace trov

#endif
