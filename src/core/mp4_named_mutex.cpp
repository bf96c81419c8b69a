#include "core/mp4_named_mutex.h"

#include "core/mp4_hash.h"
#include "core/mp4_platform.h"
#include "core/mp4_util.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock of a name as this process holds it. The descriptor that carries
// the flock lives here rather than in an object, so that the objects of a
// thread that locked a name twice may be destroyed in any order.
struct holder_t
{
  pid_t pid_;
  std::thread::id thread_;
  unsigned depth_;
  int fd_;
};

struct registry_t
{
  std::mutex mutex_;
  std::map<std::string, holder_t> holders_; // by lock file path
};

void registry_prepare();
void registry_release();

registry_t& registry()
{
  // Never destroyed: objects with static lifetime may release late.
  static registry_t* const r = [] {
    auto* created = new registry_t;
    // A child made by fork() must not inherit the registry's mutex locked by
    // a thread that does not exist in it.
    ::pthread_atfork(registry_prepare, registry_release, registry_release);
    return created;
  }();
  return *r;
}

void registry_prepare()
{
  registry().mutex_.lock();
}

void registry_release()
{
  registry().mutex_.unlock();
}

// Drops an entry inherited from the parent process: its lock is the
// parent's. Closing our copy of the descriptor leaves the parent's lock in
// place (a flock lock is released only by an unlock or by the last close).
void forget_if_inherited(registry_t& reg,
                         std::map<std::string, holder_t>::iterator it,
                         pid_t pid)
{
  if(it != reg.holders_.end() && it->second.pid_ != pid)
  {
    ::close(it->second.fd_);
    reg.holders_.erase(it);
  }
}

void ensure_directory(std::string const& dir)
{
  constexpr mode_t shared_sticky = 01777;
  if(::mkdir(dir.c_str(), shared_sticky) == 0)
  {
    // mkdir applies the umask; the processes of other users must be able to
    // add their lock files.
    ::chmod(dir.c_str(), shared_sticky);
    return;
  }
  if(errno != EEXIST)
    trov::throw_system_error("Error creating lock directory " + dir, errno);
}

// One attempt that does not wait: true when the lock was taken.
bool flock_now(int fd, std::string const& path)
{
  if(::flock(fd, LOCK_EX | LOCK_NB) == 0)
    return true;
  if(errno != EWOULDBLOCK && errno != EINTR)
    trov::throw_system_error("Error locking named mutex " + path, errno);
  return false;
}

// Takes the lock, waiting without a time limit.
bool flock_wait(int fd, std::string const& path)
{
  if(flock_now(fd, path))
    return true;
  int rc;
  do
    rc = ::flock(fd, LOCK_EX);
  while(rc != 0 && errno == EINTR);
  if(rc != 0)
    trov::throw_system_error("Error locking named mutex " + path, errno);
  return true;
}

// Takes the lock when it comes free within `timeout_ms`, polling: flock has
// no timed wait, and an alarm would disturb the web server's threads.
bool flock_until(int fd, std::string const& path, int64_t timeout_ms)
{
  constexpr int64_t poll_ms = 10;
  auto const deadline =
    std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for(;;)
  {
    if(flock_now(fd, path))
      return true;
    auto const now = std::chrono::steady_clock::now();
    if(now >= deadline)
      return false;
    auto const left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    std::this_thread::sleep_for(
      std::min(left, std::chrono::milliseconds(poll_ms)));
  }
}

} // namespace

namespace trov {

std::string named_mutex_t::lock_directory()
{
  char const* dir = std::getenv("QUILLON_LOCK_DIR");
  if(dir != nullptr && *dir != '\0')
    return dir;
  return "/tmp/quillon-locks";
}

std::string named_mutex_t::lock_file_name(std::string const& name)
{
  sha256_t sha;
  sha.update(name.data(), name.size());
  uint8_t digest[sha256_t::DIGEST_LENGTH];
  sha.final(digest);
  return encode(digest, digest + sizeof digest, encode_lower_case) + ".lock";
}

named_mutex_t::named_mutex_t(std::string const& name)
  : name_(name)
{
  registry();
  std::string const dir = lock_directory();
  ensure_directory(dir);
  lock_path_ = dir + "/" + lock_file_name(name_);
  open_lock_file();
}

void named_mutex_t::open_lock_file()
{
  // Open before create: in a sticky directory the kernel may refuse O_CREAT
  // on a file that another user made, even when it exists.
  int const flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  int fd = -1;
  for(;;)
  {
    fd = ::open(lock_path_.c_str(), flags);
    if(fd >= 0 || (errno != ENOENT && errno != EINTR))
      break;
    if(errno == EINTR)
      continue;
    fd = ::open(lock_path_.c_str(), flags | O_CREAT | O_EXCL, 0644);
    if(fd >= 0)
    {
      // Readable by all whatever the umask: a read-only descriptor is enough
      // to lock.
      ::fchmod(fd, 0644);
      break;
    }
    if(errno != EEXIST && errno != EINTR)
      break;
  }
  if(fd < 0)
    throw_system_error("Error opening lock file " + lock_path_, errno);
  fd_ = fd;
  fd_pid_ = ::getpid();
}

void named_mutex_t::lock()
{
  acquire(-1);
}

bool named_mutex_t::try_lock_for(uint32_t timeout_ms)
{
  return acquire(static_cast<int64_t>(timeout_ms));
}

bool named_mutex_t::acquire(int64_t timeout_ms)
{
  pid_t const pid = ::getpid();
  if(locked_ && lock_pid_ == pid)
    return true;
  locked_ = false;

  // A descriptor inherited across fork() shares its lock state with the
  // parent's: the child needs one of its own.
  if(fd_ < 0 || fd_pid_ != pid)
  {
    if(fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
    open_lock_file();
  }

  registry_t& reg = registry();
  std::thread::id const self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> guard(reg.mutex_);
    auto it = reg.holders_.find(lock_path_);
    forget_if_inherited(reg, it, pid);
    it = reg.holders_.find(lock_path_);
    if(it != reg.holders_.end() && it->second.thread_ == self)
    {
      ++it->second.depth_;
      locked_ = true;
      lock_pid_ = pid;
      return true;
    }
  }

  bool const got = timeout_ms < 0 ? flock_wait(fd_, lock_path_)
                                   : flock_until(fd_, lock_path_, timeout_ms);
  if(!got)
    return false;

  {
    std::lock_guard<std::mutex> guard(reg.mutex_);
    reg.holders_[lock_path_] = holder_t{ pid, self, 1, fd_ };
  }
  fd_ = -1;
  locked_ = true;
  lock_pid_ = pid;
  return true;
}

void named_mutex_t::unlock() noexcept
{
  if(!locked_)
    return;
  locked_ = false;
  pid_t const pid = ::getpid();
  registry_t& reg = registry();
  std::lock_guard<std::mutex> guard(reg.mutex_);
  auto it = reg.holders_.find(lock_path_);
  if(lock_pid_ != pid)
  {
    // A copy of the parent's object in a forked child.
    forget_if_inherited(reg, it, pid);
    return;
  }
  if(it == reg.holders_.end() || --it->second.depth_ != 0)
    return;
  ::flock(it->second.fd_, LOCK_UN);
  // The released descriptor serves this object's next lock().
  if(fd_ < 0)
  {
    fd_ = it->second.fd_;
    fd_pid_ = pid;
  }
  else
    ::close(it->second.fd_);
  reg.holders_.erase(it);
}

named_mutex_t::~named_mutex_t()
{
  unlock();
  if(fd_ >= 0)
    ::close(fd_);
}

} // namespace trov
