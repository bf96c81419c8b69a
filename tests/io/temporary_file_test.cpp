// The temporary file that replaces a local file: who may read it, which
// mode the replaced file gets, and which leftovers of killed writers the
// next writer removes.

#include "io/temporary_file.h"

#include "core/mp4_exception.h"
#include "io/dir_names.h"
#include "support/child_process.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using trov_test::temp_dir_t;

namespace {

using trov_test::io::names_in;

mode_t mode_of(std::string const& path)
{
  struct stat status;
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Sets the process umask for the life of the object: 0 shows that a mode
// comes from the writer, not from what the umask happens to take away.
class umask_scope_t
{
public:
  explicit umask_scope_t(mode_t mask) : previous_(::umask(mask)) {}
  ~umask_scope_t() { ::umask(previous_); }

private:
  mode_t previous_;
};

// A pid that no process has: that of a child that has ended.
pid_t pid_of_an_ended_process()
{
  pid_t const pid = trov_test::start_child([] { return 0; });
  EXPECT_EQ(trov_test::wait_child(pid, 10000), 0);
  return pid;
}

// Makes a file look as if it was last written an hour ago.
void age_file(std::string const& path)
{
  timespec const times[2] = { { std::time(nullptr) - 3600, 0 },
                              { std::time(nullptr) - 3600, 0 } };
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
    << path;
}

std::string leftover(temp_dir_t& dir, std::string const& name, bool old)
{
  std::string const path = dir.write_file(name, "<key>secret</key>");
  if(old)
    age_file(path);
  return path;
}

TEST(temporary_file, is_readable_by_its_owner_only_and_named_after_its_writer)
{
  temp_dir_t dir;
  umask_scope_t const mask(0);
  std::string const target = dir.file("ch1.isml");
  trov::temporary_file_t temporary(target);
  std::string const prefix =
    target + ".kvx." + std::to_string(::getpid()) + ".";
  ASSERT_EQ(temporary.path().compare(0, prefix.size(), prefix), 0)
    << temporary.path();
  EXPECT_EQ(temporary.path().size(), prefix.size() + 16);
  EXPECT_EQ(mode_of(temporary.path()), 0600u);
}

TEST(temporary_file, the_replaced_file_keeps_the_mode_of_the_target)
{
  struct case_t
  {
    char const* name;
    int previous; // -1: no target before
    mode_t expected;
  } const cases[] = {
    {"a new target is never readable by all", -1, 0640},
    {"a target readable by all stays so", 0644, 0644},
    {"a private target stays private", 0600, 0600},
    {"an odd mode is kept", 0604, 0604},
    {"set-id bits are not carried over", 06755, 0755},
  };
  umask_scope_t const mask(0);
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    temp_dir_t dir;
    std::string const target = dir.file("ch1.isml");
    if(c.previous >= 0)
    {
      dir.write_file("ch1.isml", "old");
      ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.previous)), 0);
    }
    {
      trov::temporary_file_t temporary(target);
      ASSERT_EQ(::truncate(temporary.path().c_str(), 3), 0);
      temporary.replace_target();
    }
    EXPECT_EQ(mode_of(target), c.expected);
    EXPECT_EQ(trov_test::read_text_file(target), std::string(3, '\0'));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{ "ch1.isml" });
  }
}

TEST(temporary_file, is_removed_when_it_replaced_nothing)
{
  temp_dir_t dir;
  dir.write_file("ch1.isml", "keep");
  {
    trov::temporary_file_t temporary(dir.file("ch1.isml"));
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{ "ch1.isml" });
  EXPECT_EQ(trov_test::read_text_file(dir.file("ch1.isml")), "keep");
}

TEST(temporary_file, the_next_writer_removes_leftovers_of_writers_that_are_gone)
{
  temp_dir_t dir;
  std::string const ended = std::to_string(pid_of_an_ended_process());
  std::string const own = std::to_string(::getpid());
  // A process that runs for the whole test: the one that started it.
  std::string const running = std::to_string(::getppid());
  char const hex[] = "0123456789abcdef";
  struct case_t
  {
    std::string name;
    bool old;
    bool removed;
  } const cases[] = {
    {"ch1.isml.kvx." + ended + "." + hex, true, true},
    {"ch1.isml.kvx." + std::string(hex), true, true}, // named without a pid
    // A writer that may still be busy, here or on another machine.
    {"ch1.isml.kvx." + ended + ".fedcba9876543210", false, false},
    {"ch1.isml.kvx." + running + "." + hex, true, false},
    {"ch1.isml.kvx." + own + "." + hex, true, false},
    // Files this writer never makes.
    {"ch2.isml.kvx." + ended + "." + hex, true, false},
    {"ch1.isml.kvx." + ended + ".0123", true, false},
    {"ch1.isml.kvx.notours", true, false},
    {"xch1.isml.kvx." + ended + "." + hex, true, false},
    {"ch1.isml", true, false},
  };
  for(case_t const& c : cases)
    leftover(dir, c.name, c.old);
  // A folder or a link under a leftover's name is not a file it made.
  std::string const as_dir = "ch1.isml.kvx." + ended + ".aaaaaaaaaaaaaaaa";
  dir.write_file(as_dir + "/inside", "x");
  age_file(dir.file(as_dir));
  std::string const as_link = "ch1.isml.kvx." + ended + ".bbbbbbbbbbbbbbbb";
  ASSERT_EQ(::symlink(dir.file("ch1.isml").c_str(), dir.file(as_link).c_str()), 0);
  age_file(dir.file(as_link));

  {
    trov::temporary_file_t temporary(dir.file("ch1.isml"));
    temporary.replace_target();
  }

  std::vector<std::string> expected{ as_dir, as_link };
  for(case_t const& c : cases)
  {
    if(!c.removed)
      expected.push_back(c.name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(temporary_file, a_folder_that_cannot_take_it_fails_with_the_system_code)
{
  temp_dir_t dir;
  try
  {
    trov::temporary_file_t temporary(dir.file("missing/ch1.isml"));
    ADD_FAILURE() << "created " << temporary.path();
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_IO_NO_SUCH_FILE_OR_DIRECTORY);
    EXPECT_NE(std::string(e.what()).find("Can't create temporary file "),
              std::string::npos) << e.what();
  }
}

} // namespace
