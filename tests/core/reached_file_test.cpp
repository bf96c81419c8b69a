/*
 * Checks three questions about a file reached under some name: where an open descriptor really
 * leads, whether a name marks a document with keys, and whether a link hides a guarded file behind
 * a plain name. The first needs real files and links, so it runs in a fixture with its own
 * temporary folder; the other two only compare strings, and their paths need not exist.
 */
#include "core/reached_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class reached_file_test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp overwrites the X's in place, so the string must be writable and afterwards holds the
    // name of the folder made.
    std::string pattern = (fs::temp_directory_path() / "reached-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Resolved because the test compares whole paths: were the temporary directory itself reached
    // through a link, the descriptor's real path would differ from the expected one.
    folder_ = fs::canonical(pattern).string();
  }

  void TearDown() override { fs::remove_all(folder_); }

  std::string write(std::string const& name)
  {
    std::string const path = folder_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(path) << name;
    return path;
  }

  std::string folder_;
};

// The path of an open descriptor is where it led when it was opened: a
// link swapped afterwards does not move it.
TEST_F(reached_file_test, an_open_file_is_where_its_link_led_at_the_open)
{
  std::string const harmless = write("harmless.mp4");
  std::string const archive = write("a.isml.d/cam.ismv");
  std::string const link = folder_ + "/sw.mp4";
  // A relative target is resolved from the link's own folder, not the working directory.
  fs::create_symlink("a.isml.d/cam.ismv", link);
  int const fd = ::open(link.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  fs::remove(link);
  fs::create_symlink("harmless.mp4", link);
  EXPECT_EQ(trov::get_opened_file_path(fd, link), archive);
  ::close(fd);

  int const plain = ::open(harmless.c_str(), O_RDONLY);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(trov::get_opened_file_path(plain, harmless), harmless);
  ::close(plain);
}

TEST(reached_file, documents_with_keys_are_told_by_their_names)
{
  // Case is ignored and only the end of the last component counts: K.KEY matches, while
  // gp.isml.txt, a folder called .key and a bare "key" do not.
  struct row_t
  {
    char const* path;
    bool holds_keys;
  } const rows[] = {
    { "/v/gp.isml", true },   { "/v/a.ism", true },      { "/v/a.SSM", true },
    { "/v/a.smil", true },    { "/v/keys.cpix", true },  { "/v/k.key", true },
    { "/v/K.KEY", true },     { "/v/gp.isml.txt", false }, { "/v/key.txt", false },
    { "/v/a.mp4", false },    { "/v/.key/x", false },    { "/v/key", false },
  };
  for(row_t const& row : rows)
    EXPECT_EQ(trov::names_key_document(row.path), row.holds_keys) << row.path;
}

// What a name does not say but the file reached is; a name that says it
// was judged as such before.
TEST(reached_file, a_guarded_file_under_another_name_is_told)
{
  struct row_t
  {
    char const* written;
    char const* reached;
    bool refused;
  } const rows[] = {
    { "/v/sw.mp4", "/v/a.isml.d/cam.ismv", true },
    { "/v/db.bin", "/v/a.db3", true },
    { "/v/key.txt", "/v/gp/gp.isml", true },
    { "/v/doc.xml", "/v/keys.cpix", true },
    { "/v/content.bin", "/v/k.key", true },
    { "/v/a.isml.d/cam.ismv", "/data/a.isml.d/cam.ismv", false },
    { "/v/a.isml.d/cam.ismv", "/data/media/cam.ismv", false },
    { "/v/alias.ism", "/v/real.isml", false },
    { "/v/sw.mp4", "/v/harmless.mp4", false },
    { "/v/movie.mp4", "/v/movie.mp4", false },
  };
  for(row_t const& row : rows)
    EXPECT_EQ(trov::reaches_unnamed_guarded_file(row.written, row.reached), row.refused)
      << row.written << " -> " << row.reached;
}

} // namespace
