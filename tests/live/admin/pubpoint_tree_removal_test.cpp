// Removing a publishing point's folder whole or not at all: a tree that
// cannot be removed to its end is refused before anything goes.

#include "live/admin/pubpoint_tree_removal.h"

#include "core/mp4_exception.h"
#include "support/child_process.h"
#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using trov_test::temp_dir_t;

// Every path below `root`, links not followed.
std::set<std::string> tree_of(std::string const& root)
{
  std::set<std::string> paths;
  std::error_code error;
  for(auto const& entry :
      std::filesystem::recursive_directory_iterator(root, error))
    paths.insert(entry.path().string());
  return paths;
}

// `levels` nested folders "d" below `top`, a file in each; returns the
// deepest folder.
std::string nest(temp_dir_t& dir, std::string top, unsigned levels)
{
  for(unsigned i = 0; i != levels; ++i)
  {
    top += "/d";
    dir.write_file(top + "/f" + std::to_string(i), "x");
  }
  return top;
}

std::string refusal_of(std::string const& directory, std::string const& root)
{
  try
  {
    trov::remove_pubpoint_tree(directory, root);
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_API_FORBIDDEN) << e.what();
    return e.what();
  }
  ADD_FAILURE() << "removed";
  return std::string();
}

TEST(pubpoint_tree_removal, a_tree_too_deep_keeps_every_file)
{
  temp_dir_t dir;
  dir.write_file("pp/pp.isml", "<smil/>");
  dir.write_file("pp/pp.db3", "db");
  dir.write_file("pp/a.ismv", "media");
  // Files that come before the deep branch in any order of the walk.
  dir.write_file("pp/pp.isml.d/e1/video.ismv", "media");
  nest(dir, "pp/pp.isml.d/e2", trov::pubpoint_tree_max_depth);
  std::set<std::string> const before = tree_of(dir.path());

  std::string const text = refusal_of(dir.file("pp"), dir.path());
  EXPECT_NE(text.find("too deep"), std::string::npos) << text;
  EXPECT_EQ(tree_of(dir.path()), before);
}

TEST(pubpoint_tree_removal, a_media_folder_of_events_at_the_bound_is_removed)
{
  temp_dir_t dir;
  dir.write_file("pp/pp.isml", "<smil/>");
  // <point>/<stem>.isml.d/<event>/... down to the deepest level allowed.
  nest(dir, "pp/pp.isml.d/event", trov::pubpoint_tree_max_depth - 2);
  trov::remove_pubpoint_tree(dir.file("pp"), dir.path());
  EXPECT_TRUE(tree_of(dir.path()).empty());
}

TEST(pubpoint_tree_removal, a_folder_the_server_may_not_change_keeps_every_file)
{
  // As a user without the power to ignore modes: root may change anything.
  int const rc = trov_test::run_in_child([] {
    if(::geteuid() == 0 && !trov_test::drop_privileges())
      return 10;
    temp_dir_t dir;
    dir.write_file("pp/pp.isml", "<smil/>");
    dir.write_file("pp/pp.isml.d/e1/video.ismv", "media");
    dir.write_file("pp/pp.isml.d/e2/locked/file", "x");
    if(::chmod(dir.file("pp/pp.isml.d/e2/locked").c_str(), 0555) != 0)
      return 11;
    std::set<std::string> const before = tree_of(dir.path());
    std::string const text = refusal_of(dir.file("pp"), dir.path());
    bool const kept = tree_of(dir.path()) == before;
    ::chmod(dir.file("pp/pp.isml.d/e2/locked").c_str(), 0755);
    if(text.find("not writable") == std::string::npos)
      return 12;
    return kept ? 0 : 13;
  });
  EXPECT_EQ(rc, 0);
}

TEST(pubpoint_tree_removal, a_point_in_a_folder_the_server_may_not_change_is_kept)
{
  int const rc = trov_test::run_in_child([] {
    if(::geteuid() == 0 && !trov_test::drop_privileges())
      return 10;
    temp_dir_t dir;
    dir.write_file("live/pp/pp.isml", "<smil/>");
    if(::chmod(dir.file("live").c_str(), 0555) != 0)
      return 11;
    std::string const text = refusal_of(dir.file("live/pp"), dir.path());
    bool const kept = !tree_of(dir.file("live/pp")).empty();
    ::chmod(dir.file("live").c_str(), 0755);
    if(text.find("not writable") == std::string::npos)
      return 12;
    return kept ? 0 : 13;
  });
  EXPECT_EQ(rc, 0);
}

} // namespace
