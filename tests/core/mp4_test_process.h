#ifndef QUILLON_TESTS_CORE_MP4_TEST_PROCESS_H
#define QUILLON_TESTS_CORE_MP4_TEST_PROCESS_H

// Test helpers for code that touches files and processes: a private
// temporary directory and bounded child processes (a hang becomes a failure,
// never a stuck test run).

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include <ftw.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace trov_test {

/// A fresh mkdtemp directory, removed with everything in it at destruction.
class temp_dir_t
{
public:
  temp_dir_t()
  {
    char pattern[] = "/tmp/quillon-test-XXXXXX";
    if(::mkdtemp(pattern) == nullptr)
      std::abort();
    path_ = pattern;
  }

  ~temp_dir_t()
  {
    ::nftw(path_.c_str(),
           [](char const* p, struct stat const*, int, struct FTW*) {
             ::chmod(p, 0700);
             return ::remove(p);
           },
           16, FTW_DEPTH | FTW_PHYS);
  }

  temp_dir_t(temp_dir_t const&) = delete;
  temp_dir_t& operator=(temp_dir_t const&) = delete;

  std::string const& path() const { return path_; }
  std::string file(std::string const& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

/// Waits up to `timeout_ms` for the child `pid`. Returns its exit status,
/// 128 + the signal that ended it, or -1 when it had to be killed.
inline int wait_child(pid_t pid, int timeout_ms)
{
  auto const deadline =
    std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for(;;)
  {
    int status = 0;
    pid_t const r = ::waitpid(pid, &status, WNOHANG);
    if(r == pid)
    {
      if(WIFEXITED(status))
        return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    if(r < 0 && errno != EINTR)
      return -2;
    if(std::chrono::steady_clock::now() >= deadline)
    {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

/// Starts `body` in a forked child, which ends with the value it returns
/// (an exception gives 99). Returns the child's pid.
inline pid_t start_child(std::function<int()> const& body)
{
  std::fflush(nullptr);
  pid_t const pid = ::fork();
  if(pid == 0)
  {
    int code = 99;
    try
    {
      code = body();
    }
    catch(std::exception const& e)
    {
      std::fprintf(stderr, "child failed: %s\n", e.what());
    }
    catch(...)
    {
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  return pid;
}

/// Runs `body` in a forked child and returns wait_child's answer.
inline int run_in_child(std::function<int()> const& body, int timeout_ms = 10000)
{
  pid_t const pid = start_child(body);
  if(pid < 0)
    return -3;
  return wait_child(pid, timeout_ms);
}

/// The uid and gid of "nobody", used to test as an unprivileged user.
constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

/// In a child: gives up root for good. Returns false when that fails.
inline bool drop_privileges()
{
  return ::setgroups(0, nullptr) == 0 && ::setgid(nobody_gid) == 0 && ::setuid(nobody_uid) == 0 &&
         ::getuid() == nobody_uid;
}

} // namespace trov_test

#endif
