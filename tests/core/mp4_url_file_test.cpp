/*
 * Runs trov's file operations against real files below a temporary directory. The fixture builds
 * URLs for names in that directory and looks at the disk directly through streams and lstat, so
 * results don't rest only on the functions under test. Expected failures go through failure_text
 * or expect_check with a result code, and message texts are compared by their beginning. The last
 * test moves the process into the temporary directory to try URLs without a scheme.
 */
#include "core/mp4_url_file.h"

#include "core/mp4_exception.h"
#include "support/temp_files.h"
#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace trov_test;

namespace {

// ---------------------------------------------------------------------------
// File operations
// ---------------------------------------------------------------------------

class url_file_test : public ::testing::Test
{
protected:
  trov::url_t url_of(std::string const& name) const
  {
    return trov::create_url_from_path(dir_.file(name));
  }

  void write(std::string const& name, std::string const& text) const
  {
    std::ofstream(dir_.file(name), std::ios::binary) << text;
  }

  // Gives an empty string for a file that cannot be opened as well as for an empty one; on_disk
  // tells the two apart.
  std::string read(std::string const& name) const
  {
    std::ifstream in(dir_.file(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Uses lstat so that a symbolic link counts by itself, even if its target is gone.
  bool on_disk(std::string const& name) const
  {
    struct stat status;
    return ::lstat(dir_.file(name).c_str(), &status) == 0;
  }

  // gtest constructs a new fixture for each test, so names such as "a" and "d" can be reused from
  // test to test.
  temp_dir_t dir_;
};

} // namespace

TEST_F(url_file_test, exists_answers_through_its_result)
{
  write("a.mp4", "x");
  ASSERT_EQ(::mkdir(dir_.file("d").c_str(), 0755), 0);
  EXPECT_EQ(trov::exists(url_of("a.mp4")), TROV_OK);
  EXPECT_EQ(trov::exists(url_of("d")), TROV_OK);
  // A missing file is an ordinary return value here, while is_dir and is_symlink throw the same
  // code.
  EXPECT_EQ(trov::exists(url_of("missing")), TROV_IO_NO_SUCH_FILE_OR_DIRECTORY);
}

TEST_F(url_file_test, is_dir_and_is_symlink)
{
  write("a.mp4", "x");
  ASSERT_EQ(::mkdir(dir_.file("my dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir_.file("my dir").c_str(), dir_.file("link").c_str()), 0);

  EXPECT_FALSE(trov::is_dir(url_of("a.mp4")));
  // The URL's escapes are decoded before the path reaches the system.
  EXPECT_TRUE(trov::is_dir(trov::url_t("file://" + dir_.path() + "/my%20dir")));
  // is_dir follows the link to "my dir", while is_symlink looks at the link itself, so both hold
  // for one URL.
  EXPECT_TRUE(trov::is_dir(url_of("link")));
  EXPECT_TRUE(trov::is_symlink(url_of("link")));
  EXPECT_FALSE(trov::is_symlink(url_of("my dir")));

  std::string const missing = dir_.file("missing");
  std::string text = failure_text(
    [&] { trov::is_dir(url_of("missing")); }, TROV_IO_NO_SUCH_FILE_OR_DIRECTORY);
  EXPECT_TRUE(starts_with(text, "is_dir stat " + missing + " err=2")) << text;
  text = failure_text([&] { trov::is_symlink(url_of("missing")); },
                      TROV_IO_NO_SUCH_FILE_OR_DIRECTORY);
  EXPECT_TRUE(
    starts_with(text, "is_symlink GetFileAttributes " + missing + " err=2"))
    << text;
}

TEST_F(url_file_test, listdir)
{
  // A missing directory lists as empty instead of throwing, and so does a plain file below.
  EXPECT_TRUE(trov::listdir(url_of("missing")).empty());
  ASSERT_EQ(::mkdir(dir_.file("empty").c_str(), 0755), 0);
  EXPECT_TRUE(trov::listdir(url_of("empty")).empty());
  write("a.mp4", "x");
  EXPECT_TRUE(trov::listdir(url_of("a.mp4")).empty()); // not a directory

  write("empty/b c.ism", "y");
  ASSERT_EQ(::mkdir(dir_.file("empty/sub").c_str(), 0755), 0);
  std::vector<trov::url_t> entries = trov::listdir(url_of("empty"));
  // Directory entries come back in no guaranteed order, so they are sorted to match the expected
  // list.
  std::sort(entries.begin(), entries.end());
  std::vector<trov::url_t> const expected = {
    trov::create_url_from_path(dir_.file("empty/b c.ism")),
    trov::create_url_from_path(dir_.file("empty/sub")),
  };
  EXPECT_EQ(entries, expected);
  EXPECT_TRUE(entries[0].is_file());
}

TEST_F(url_file_test, mkdir_and_rmdir)
{
  trov::mkdir(url_of("d"));
  EXPECT_TRUE(trov::is_dir(url_of("d")));
  trov::mkdir(url_of("d")); // exists: quiet

  // A file of that name is no directory.
  write("f", "x");
  std::string text = failure_text([&] { trov::mkdir(url_of("f")); },
                                  TROV_IO_PERMISSION_DENIED);
  EXPECT_TRUE(starts_with(text, "CreateDirectory " + dir_.file("f") + " "))
    << text;
  // Only the last path component is created; a missing parent is an error.
  text = failure_text([&] { trov::mkdir(url_of("no/parent")); },
                      TROV_IO_NO_SUCH_FILE_OR_DIRECTORY);
  EXPECT_TRUE(starts_with(text, "CreateDirectory " + dir_.file("no/parent")))
    << text;

  write("d/inside", "x");
  // rmdir does not delete recursively: a directory with content gives TROV_500 and the content
  // stays.
  text = failure_text([&] { trov::rmdir(url_of("d")); }, TROV_500);
  EXPECT_TRUE(starts_with(text, "RemoveDirectory " + dir_.file("d") + " "))
    << text;
  EXPECT_TRUE(on_disk("d/inside"));

  trov::remove(url_of("d/inside"));
  trov::rmdir(url_of("d"));
  EXPECT_FALSE(on_disk("d"));
  trov::rmdir(url_of("d")); // missing: quiet
}

TEST_F(url_file_test, remove_and_rename)
{
  write("a", "new");
  write("b", "old");
  // An existing destination is replaced, so "b" ends up with the text of "a".
  trov::rename(url_of("a"), url_of("b"));
  EXPECT_FALSE(on_disk("a"));
  EXPECT_EQ(read("b"), "new");

  std::string const text = failure_text(
    [&] { trov::rename(url_of("a"), url_of("c")); },
    TROV_IO_NO_SUCH_FILE_OR_DIRECTORY);
  EXPECT_TRUE(starts_with(text, "MoveFileEx(" + dir_.file("a") + ",")) << text;

  trov::remove(url_of("b"));
  EXPECT_FALSE(on_disk("b"));
  trov::remove(url_of("b")); // missing: nothing reported
}

TEST_F(url_file_test, remote_urls_are_refused)
{
  trov::url_t const http("http://h/x");
  std::string const condition = "url.is_file() || !url.is_path_absolute()";
  expect_check([&] { trov::exists(http); }, TROV_500, condition, "trov::exists");
  expect_check([&] { trov::is_dir(http); }, TROV_500, condition, "trov::is_dir");
  expect_check([&] { trov::is_symlink(http); }, TROV_500, condition,
               "trov::is_symlink");
  expect_check([&] { trov::listdir(http); }, TROV_500, condition,
               "trov::listdir");
  expect_check([&] { trov::mkdir(http); }, TROV_500, condition, "trov::mkdir");
  expect_check([&] { trov::rmdir(http); }, TROV_500, condition, "trov::rmdir");
  // remove and rename test for http and https by name, so their condition text differs from the
  // one above.
  expect_check([&] { trov::remove(trov::url_t("https://h/x")); }, TROV_500,
               "!(url.is_http() || url.is_https())", "trov::remove");
  // The local side exists, so the refusal can come only from the remote URL.
  write("a", "x");
  expect_check([&] { trov::rename(http, url_of("a")); }, TROV_500,
               "!(src.is_http() || src.is_https())", "trov::rename");
  expect_check([&] { trov::rename(url_of("a"), http); }, TROV_500,
               "!(dst.is_http() || dst.is_https())", "trov::rename");
  EXPECT_TRUE(on_disk("a"));
}

TEST_F(url_file_test, relative_references_work_from_the_working_directory)
{
  char previous[4096];
  // The working directory belongs to the whole process, so it is saved here and restored at the
  // end for later tests.
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);

  trov::url_t const media("media");
  trov::url_t const file("media/x");
  trov::mkdir(media);
  EXPECT_TRUE(trov::is_dir(media));
  write("media/x", "1");
  EXPECT_EQ(trov::exists(file), TROV_OK);
  EXPECT_FALSE(trov::is_symlink(file));
  ASSERT_EQ(trov::listdir(media).size(), 1u);
  // Entries keep the relative form of the listed URL: "media" yields "media/x", not an absolute
  // path.
  EXPECT_EQ(trov::listdir(media)[0], trov::url_t("media/x"));
  trov::rename(file, trov::url_t("media/y"));
  trov::remove(trov::url_t("media/y"));
  // rmdir refuses a directory with content, so getting past this line also shows that the rename
  // and the remove took effect.
  trov::rmdir(media);
  EXPECT_EQ(trov::exists(media), TROV_IO_NO_SUCH_FILE_OR_DIRECTORY);

  ASSERT_EQ(::chdir(previous), 0);
}
