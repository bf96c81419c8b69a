/*
 * Forks children that run a test body and bounds the wait for them. The parent polls with WNOHANG
 * until the child ends or the deadline passes, and the child leaves through _exit, so it never
 * runs on into the caller's code.
 */
#include "support/child_process.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace trov_test {

int wait_child(pid_t pid, int timeout_ms)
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
      // A child ended by SIGKILL (9) gives 137.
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

pid_t start_child(std::function<int()> const& body)
{
  // Buffered output would otherwise be copied by the fork and written twice.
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

int run_in_child(std::function<int()> const& body, int timeout_ms)
{
  pid_t const pid = start_child(body);
  // No child was made, and waiting for pid -1 would take any child.
  if(pid < 0)
    return -3;
  return wait_child(pid, timeout_ms);
}

bool drop_privileges()
{
  // The groups go first, since after setuid the process may no longer change them.
  return ::setgroups(0, nullptr) == 0 && ::setgid(nobody_gid) == 0 &&
         ::setuid(nobody_uid) == 0 && ::getuid() == nobody_uid;
}

} // namespace trov_test
