#ifndef QUILLON_TESTS_SUPPORT_CHILD_PROCESS_H
#define QUILLON_TESTS_SUPPORT_CHILD_PROCESS_H

// Bounded child processes for tests of code that touches files and
// processes (a hang becomes a failure, never a stuck test run), and giving
// up root in a child to test as an unprivileged user.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace trov_test {

/// Waits up to `timeout_ms` for the child `pid`. Returns its exit status,
/// 128 + the signal that ended it, or -1 when it had to be killed.
int wait_child(pid_t pid, int timeout_ms);

/// Starts `body` in a forked child, which ends with the value it returns
/// (an exception gives 99). Returns the child's pid.
pid_t start_child(std::function<int()> const& body);

/// Runs `body` in a forked child and returns wait_child's answer.
int run_in_child(std::function<int()> const& body, int timeout_ms = 10000);

/// The uid and gid of "nobody", used to test as an unprivileged user.
constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

/// In a child: gives up root for good. Returns false when that fails.
bool drop_privileges();

} // namespace trov_test

#endif
