/*
 * Exercises the lock that named_mutex_t takes on a name, between processes as well as between
 * threads of one process. Contention is measured from outside: probe starts a child that tries the
 * lock, and a child still waiting at its time limit counts as blocked. The fixture gives each test
 * its own lock directory through the environment, which has to be set before a mutex is
 * constructed and which the children inherit. Bodies that could deadlock run in a child and report
 * the failed step as its exit code, while pipes tell the parent when a child holds a lock.
 */
#include "core/mp4_named_mutex.h"
#include "core/mp4_exception.h"

#include "support/child_process.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace trov_test;

// A probe process that takes the lock of `name` and ends. Returns 0 when it
// got the lock within `ms`, -1 when it was still waiting (and was killed).
int probe(std::string const& name, int ms, bool unprivileged = false)
{
  // The lock goes when the child ends, so a successful probe leaves the name free. A child that
  // cannot drop its privileges returns 10, which is neither `blocked` nor `acquired`.
  return run_in_child(
    [&] {
      if(unprivileged && !trov_test::drop_privileges())
        return 10;
      trov::named_mutex_t m(name);
      m.lock();
      return 0;
    },
    ms);
}

constexpr int blocked = -1;
constexpr int acquired = 0;
// Used where a probe should be blocked, since that spends the whole time on each run. The long
// wait is for expected successes: it ends as soon as the lock is taken, so its length only matters
// on a slow machine.
constexpr int short_wait_ms = 300;
constexpr int long_wait_ms = 10000;

// Waits up to `ms` for one byte on `fd`; returns it, or -1.
int read_byte(int fd, int ms)
{
  pollfd p = { fd, POLLIN, 0 };
  if(::poll(&p, 1, ms) != 1)
    return -1;
  // A pipe whose writers have all closed also ends here: poll returns, but read finds no byte, and
  // the result is -1.
  char c;
  return ::read(fd, &c, 1) == 1 ? c : -1;
}

std::set<std::string> list_dir(std::string const& path)
{
  std::set<std::string> names;
  if(DIR* d = ::opendir(path.c_str()))
  {
    while(dirent* e = ::readdir(d))
    {
      std::string n = e->d_name;
      if(n != "." && n != "..")
        names.insert(n);
    }
    ::closedir(d);
  }
  return names;
}

struct named_mutex_test : ::testing::Test
{
  void SetUp() override
  {
    lock_dir_ = dir_.file("locks");
    ::setenv("QUILLON_LOCK_DIR", lock_dir_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("QUILLON_LOCK_DIR"); }

  temp_dir_t dir_;
  std::string lock_dir_;
};

TEST_F(named_mutex_test, lock_file_name_is_the_sha256_of_the_name)
{
  // FIPS 180-2 test vectors.
  EXPECT_EQ(trov::named_mutex_t::lock_file_name("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
            ".lock");
  EXPECT_EQ(trov::named_mutex_t::lock_file_name(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
            ".lock");
}

TEST_F(named_mutex_test, names_never_become_paths)
{
  // A relative path that climbs upwards, an absolute path, and a name of over 5000 characters, too
  // long for a file name. Hashed, each becomes 64 hex digits plus `.lock`, with no slash in it.
  std::vector<std::string> const names = {
    "../../evil/x",
    "/var/www/live/channel1.isml",
    "http://origin.example/live/" + std::string(5000, 'a') + ".isml",
  };
  std::set<std::string> expected;
  for(auto const& name : names)
  {
    trov::named_mutex_t m(name);
    m.lock();
    EXPECT_EQ(m.name(), name);
    EXPECT_EQ(m.lock_path(),
              lock_dir_ + "/" + trov::named_mutex_t::lock_file_name(name));
    expected.insert(trov::named_mutex_t::lock_file_name(name));
  }
  // The mutexes are all destroyed by now, so this also shows that lock files outlive the objects
  // that made them.
  EXPECT_EQ(list_dir(lock_dir_), expected);
  EXPECT_EQ(list_dir(dir_.path()), std::set<std::string>{ "locks" });
}

TEST_F(named_mutex_test, lock_directory_is_created_sticky_and_shared)
{
  // This umask strips the group and other bits from a mode passed to mkdir or open. The modes
  // 01777 and 0644 expected below hold only if they are set regardless of it.
  mode_t const old_mask = ::umask(077);
  {
    trov::named_mutex_t m("pubpoint");
  }
  ::umask(old_mask);
  struct stat st;
  ASSERT_EQ(::lstat(lock_dir_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  ASSERT_EQ(::lstat((lock_dir_ + "/" +
                     trov::named_mutex_t::lock_file_name("pubpoint")).c_str(),
                    &st),
            0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(named_mutex_test, lock_directory_comes_from_the_environment)
{
  EXPECT_EQ(trov::named_mutex_t::lock_directory(), lock_dir_);
  ::setenv("QUILLON_LOCK_DIR", "", 1);
  // An empty value counts as unset, and the variable is read again at each call, not remembered
  // from the first.
  EXPECT_EQ(trov::named_mutex_t::lock_directory(), "/tmp/quillon-locks");
  ::unsetenv("QUILLON_LOCK_DIR");
  EXPECT_EQ(trov::named_mutex_t::lock_directory(), "/tmp/quillon-locks");
}

TEST_F(named_mutex_test, unusable_lock_directory_throws)
{
  std::string const file = dir_.file("file");
  int const fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ::setenv("QUILLON_LOCK_DIR", (file + "/locks").c_str(), 1);
  try
  {
    trov::named_mutex_t m("x");
    ADD_FAILURE() << "no exception";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_IO_NOT_A_DIRECTORY);
    EXPECT_EQ(std::string(e.what()), "Error creating lock directory " + file +
                                       "/locks err=20 Not a directory");
  }
}

// One object locked and unlocked again and again (as ingest does per
// fragment): each unlock lets others in, each lock keeps them out, and a
// nested holder keeps the name until it releases too.
TEST_F(named_mutex_test, unlock_releases_and_the_object_locks_again)
{
  // In a child, a lock that never returns ends at the 20-second limit and does not hang the test
  // program. The exit code names the step: 21 means that the name was not free after the unlock of
  // the second round.
  int const rc = run_in_child([] {
    trov::named_mutex_t kept("kept");
    for(int round = 0; round < 3; ++round)
    {
      kept.lock();
      if(probe("kept", short_wait_ms) != blocked)
        return 10 + round;
      kept.unlock();
      if(probe("kept", long_wait_ms) != acquired)
        return 20 + round;
    }
    kept.unlock(); // not held: nothing

    kept.lock();
    {
      trov::named_mutex_t inner("kept");
      inner.lock();
      inner.unlock();
      // `inner` gave up only its own hold; `kept` still has the name.
      if(probe("kept", short_wait_ms) != blocked)
        return 30;
    }
    if(probe("kept", short_wait_ms) != blocked)
      return 31;
    kept.unlock();
    if(probe("kept", long_wait_ms) != acquired)
      return 32;

    // Threads that each keep one object exclude each other all the same.
    std::atomic<int> inside{ 0 };
    std::atomic<int> overlaps{ 0 };
    std::vector<std::thread> threads;
    for(int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        trov::named_mutex_t m("kept shared");
        for(int i = 0; i < 50; ++i)
        {
          m.lock();
          // fetch_add returns the count from before, so anything but 0 means that another thread
          // is inside the lock.
          if(inside.fetch_add(1) != 0)
            ++overlaps;
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          // Has to come before the unlock. Otherwise the next owner could still see this thread
          // counted and report an overlap that never happened.
          inside.fetch_sub(1);
          m.unlock();
        }
      });
    for(auto& t : threads)
      t.join();
    return overlaps == 0 ? 0 : 40;
  }, 20000);
  EXPECT_EQ(rc, 0);
}

TEST_F(named_mutex_test, excludes_threads_of_one_process)
{
  int const rc = run_in_child([] {
    std::atomic<int> inside{ 0 };
    std::atomic<int> overlaps{ 0 };
    int counter = 0; // guarded by the named mutex only
    std::vector<std::thread> threads;
    for(int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for(int i = 0; i < 50; ++i)
        {
          trov::named_mutex_t m("shared pubpoint");
          m.lock();
          if(inside.fetch_add(1) != 0)
            ++overlaps;
          // Reading, pausing and writing back loses increments when two threads overlap, so 4
          // threads with 50 rounds reach 200 only under real exclusion.
          int const seen = counter;
          std::this_thread::sleep_for(std::chrono::microseconds(50));
          counter = seen + 1;
          inside.fetch_sub(1);
        }
      });
    for(auto& t : threads)
      t.join();
    if(overlaps != 0)
      return 10;
    return counter == 200 ? 0 : 11;
  }, 20000);
  EXPECT_EQ(rc, 0);
}

TEST_F(named_mutex_test, excludes_other_processes_until_released)
{
  auto holder = std::make_unique<trov::named_mutex_t>("channel");
  holder->lock();

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t const pid = start_child([&] {
    ::close(fds[0]);
    trov::named_mutex_t m("channel");
    m.lock();
    return ::write(fds[1], "L", 1) == 1 ? 0 : 10;
  });
  ::close(fds[1]);

  EXPECT_EQ(read_byte(fds[0], short_wait_ms), -1)
    << "the child got the lock that this process holds";
  holder.reset();
  EXPECT_EQ(read_byte(fds[0], long_wait_ms), 'L');
  EXPECT_EQ(wait_child(pid, long_wait_ms), 0);
  ::close(fds[0]);
}

TEST_F(named_mutex_test, different_names_do_not_exclude_each_other)
{
  trov::named_mutex_t a("a");
  a.lock();
  EXPECT_EQ(probe("b", long_wait_ms), acquired);
  EXPECT_EQ(probe("a", short_wait_ms), blocked);
}

TEST_F(named_mutex_test, killed_owner_leaves_the_lock_to_the_next)
{
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t const owner = start_child([&] {
    ::close(fds[0]);
    trov::named_mutex_t m("crashy");
    m.lock();
    if(::write(fds[1], "L", 1) != 1)
      return 10;
    for(;;)
      ::pause();
  });
  ::close(fds[1]);
  ASSERT_EQ(read_byte(fds[0], long_wait_ms), 'L');
  ::close(fds[0]);

  EXPECT_EQ(probe("crashy", short_wait_ms), blocked);
  // SIGKILL lets no destructor run, so the lock can only be freed by the system as it cleans up
  // after the process.
  ASSERT_EQ(::kill(owner, SIGKILL), 0);
  EXPECT_EQ(wait_child(owner, long_wait_ms), 128 + SIGKILL);
  EXPECT_EQ(probe("crashy", long_wait_ms), acquired);
}

TEST_F(named_mutex_test, forked_child_cannot_release_its_parents_lock)
{
  auto holder = std::make_unique<trov::named_mutex_t>("inherited");
  holder->lock();
  // The child destroys its copy of the locked object, as a child that
  // unwinds would.
  EXPECT_EQ(run_in_child([&] {
              // The fork copied the object in its locked state. Its destructor runs in the child
              // too and must leave the parent's lock alone.
              holder.reset();
              return 0;
            }),
            0);
  EXPECT_EQ(probe("inherited", short_wait_ms), blocked);
  holder.reset();
  EXPECT_EQ(probe("inherited", long_wait_ms), acquired);
}

TEST_F(named_mutex_test, thread_may_lock_a_name_it_owns_again)
{
  int const rc = run_in_child([] {
    auto outer = std::make_unique<trov::named_mutex_t>("nested");
    auto inner = std::make_unique<trov::named_mutex_t>("nested");
    outer->lock();
    inner->lock(); // would never return without recursion
    // Released only when the last of the two goes, in either order.
    outer.reset();
    // The name is still held through `inner`, although the object that locked it first is gone.
    if(probe("nested", short_wait_ms) != blocked)
      return 10;
    inner.reset();
    if(probe("nested", long_wait_ms) != acquired)
      return 11;

    // A second lock through the same object changes nothing.
    trov::named_mutex_t once("nested");
    once.lock();
    once.lock();
    {
      trov::named_mutex_t again("nested");
      again.lock();
    }
    if(probe("nested", short_wait_ms) != blocked)
      return 12;
    return 0;
  }, 20000);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(probe("nested", long_wait_ms), acquired)
    << "the end of the owning process releases the lock";
}

TEST_F(named_mutex_test, shared_with_an_unprivileged_user)
{
  // The web server's workers run as another user than the process that may
  // have created the lock directory and files.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  {
    trov::named_mutex_t root_lock("shared");
    root_lock.lock();
    // The child changes user before it constructs its mutex, so it has to work with a directory
    // and a file that this process made.
    EXPECT_EQ(probe("shared", short_wait_ms, true), blocked);
  }
  EXPECT_EQ(probe("shared", long_wait_ms, true), acquired);

  // A lock file made by the unprivileged user serves this process too.
  EXPECT_EQ(probe("made by nobody", long_wait_ms, true), acquired);
  struct stat st;
  ASSERT_EQ(::stat((lock_dir_ + "/" +
                    trov::named_mutex_t::lock_file_name("made by nobody"))
                     .c_str(),
                   &st),
            0);
  EXPECT_EQ(st.st_uid, trov_test::nobody_uid);
  {
    trov::named_mutex_t m("made by nobody");
    m.lock();
    EXPECT_EQ(probe("made by nobody", short_wait_ms, true), blocked);
  }
}

} // namespace

TEST_F(named_mutex_test, try_lock_for_gives_up_after_its_timeout)
{
  auto holder = std::make_unique<trov::named_mutex_t>("bounded");
  holder->lock();

  // Another thread of this process: the wait ends with false after about
  // the timeout, without the lock.
  bool got = true;
  auto const start = std::chrono::steady_clock::now();
  // Needs a thread of its own: the thread that owns the name may lock it again and would not wait
  // at all.
  std::thread([&] {
    trov::named_mutex_t m("bounded");
    got = m.try_lock_for(200);
  }).join();
  auto const waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(got);
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::milliseconds(5000));
  EXPECT_EQ(probe("bounded", short_wait_ms), blocked);

  // Released while another process waits: it gets the lock in time.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t const pid = start_child([&] {
    ::close(fds[0]);
    trov::named_mutex_t m("bounded");
    // 'N' sets a timeout apart from a child that never reports, for which read_byte gives -1.
    char const c = m.try_lock_for(long_wait_ms) ? 'L' : 'N';
    return ::write(fds[1], &c, 1) == 1 ? 0 : 10;
  });
  ::close(fds[1]);
  // Gives the child time to start waiting. A slower child still passes, as it then finds the name
  // free.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  holder.reset();
  EXPECT_EQ(read_byte(fds[0], long_wait_ms), 'L');
  EXPECT_EQ(wait_child(pid, long_wait_ms), 0);
  ::close(fds[0]);

  // A free name is taken at once, and held until the object goes.
  trov::named_mutex_t free_name("bounded");
  // A timeout of zero still makes an attempt. The name is free here because the holder was reset
  // and the child has already ended.
  EXPECT_TRUE(free_name.try_lock_for(0));
  EXPECT_EQ(probe("bounded", short_wait_ms), blocked);
}
