// Where local paths lie for a scope, as the file system has it at each
// check: a path once found inside is not walked again while it leads to
// that very version of its file, and is walked again once it leads
// elsewhere -- a link put in its way, its file replaced, another scope.

#include "core/path_scope.h"

#include "support/temp_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using trov::check_local_path;
using trov::local_path_check_t;
using trov::local_scope_t;

local_scope_t scope_of(std::string const& root, int32_t symlinks = trov::symlinks_follow)
{
  local_scope_t scope;
  scope.roots_.push_back(root);
  scope.symlinks_ = symlinks;
  return scope;
}

// A media folder with a file, and a folder outside it with another.
struct folders_t
{
  folders_t()
  {
    dir.write_file("media/sub/movie.mp4", "inside");
    dir.write_file("secret/sub/movie.mp4", "outside");
  }

  std::string media() const { return dir.file("media"); }
  std::string movie() const { return dir.file("media/sub/movie.mp4"); }

  trov_test::temp_dir_t dir;
};

TEST(path_scope, a_folder_replaced_by_a_link_out_of_the_root_is_outside)
{
  folders_t const folders;
  local_scope_t const scope = scope_of(folders.media());
  ASSERT_EQ(check_local_path(folders.movie(), scope), local_path_check_t::inside);
  ASSERT_EQ(check_local_path(folders.movie(), scope), local_path_check_t::inside);

  std::filesystem::remove_all(folders.dir.file("media/sub"));
  std::filesystem::create_directory_symlink(folders.dir.file("secret/sub"),
                                            folders.dir.file("media/sub"));
  EXPECT_EQ(check_local_path(folders.movie(), scope), local_path_check_t::outside);
  EXPECT_EQ(check_local_path(folders.movie(), scope_of(folders.media(), trov::symlinks_refused)),
            local_path_check_t::link_refused);
}

TEST(path_scope, a_file_replaced_by_a_link_out_of_the_root_is_outside)
{
  folders_t const folders;
  local_scope_t const scope = scope_of(folders.media());
  ASSERT_EQ(check_local_path(folders.movie(), scope), local_path_check_t::inside);

  std::filesystem::remove(folders.movie());
  std::filesystem::create_symlink(folders.dir.file("secret/sub/movie.mp4"), folders.movie());
  EXPECT_EQ(check_local_path(folders.movie(), scope), local_path_check_t::outside);
}

// The verdict of one scope is not another's: the same path through a link
// inside the root is inside where links are followed, refused where not.
TEST(path_scope, a_path_inside_for_one_scope_is_judged_afresh_for_another)
{
  folders_t const folders;
  std::filesystem::create_directory_symlink(folders.dir.file("media/sub"),
                                            folders.dir.file("media/link"));
  std::string const linked = folders.dir.file("media/link/movie.mp4");
  struct row_t
  {
    local_scope_t scope;
    local_path_check_t check;
  };
  row_t const rows[] = {
    {scope_of(folders.media()), local_path_check_t::inside},
    {scope_of(folders.media(), trov::symlinks_refused), local_path_check_t::link_refused},
    {scope_of(folders.dir.file("secret")), local_path_check_t::outside},
    {scope_of(folders.media()), local_path_check_t::inside},
  };
  for(row_t const& row : rows)
    EXPECT_EQ(check_local_path(linked, row.scope), row.check);
}

// A path to nothing is judged by the part of it that exists, and again as
// soon as anything appears on its way: the file as a link out of the root,
// or a missing folder on its way as a link out of it while the file is still
// missing (its verdict then comes from where the link leads).
TEST(path_scope, a_missing_path_is_judged_again_once_a_link_appears_on_its_way)
{
  struct case_t
  {
    char const* name;
    char const* missing;  // below media/
    char const* link;     // made below media/
    char const* target;   // below secret/, where the link leads
  };
  case_t const cases[] = {
    {"the file itself", "sub/later.mp4", "sub/later.mp4", "sub/movie.mp4"},
    {"a folder on its way", "new/absent.mp4", "new", "sub"},
    {"a folder two levels up", "new/deeper/absent.mp4", "new", ""},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    folders_t folders;
    folders.dir.write_file("secret/deeper/other.mp4", "outside");
    local_scope_t const scope = scope_of(folders.media());
    std::string const path = folders.dir.file(std::string("media/") + c.missing);
    ASSERT_EQ(check_local_path(path, scope), local_path_check_t::inside);
    ASSERT_EQ(check_local_path(path, scope), local_path_check_t::inside);

    std::string target = folders.dir.file(std::string("secret/") + c.target);
    if(target.back() == '/')
      target.pop_back();
    std::string const link = folders.dir.file(std::string("media/") + c.link);
    if(std::filesystem::is_directory(target))
      std::filesystem::create_directory_symlink(target, link);
    else
      std::filesystem::create_symlink(target, link);
    EXPECT_EQ(check_local_path(path, scope), local_path_check_t::outside);
    EXPECT_EQ(check_local_path(path, scope_of(folders.media(), trov::symlinks_refused)),
              local_path_check_t::link_refused);
  }
}

// A link inside the root into a publishing point's media folder or to its
// database is refused for every document but the point's own manifest,
// also after the path was found inside before the link was put there.
TEST(path_scope, a_link_into_a_point_s_store_is_refused_to_other_documents)
{
  folders_t folders;
  folders.dir.write_file("media/ca.isml.d/cam.ismv", "archive");
  folders.dir.write_file("media/ca.db3", "database");
  local_scope_t thief = scope_of(folders.media());
  thief.store_owner_ = folders.dir.file("media/thief.ism");
  local_scope_t point = scope_of(folders.media());
  point.store_owner_ = folders.dir.file("media/ca.isml");
  ASSERT_EQ(check_local_path(folders.movie(), thief), local_path_check_t::inside);

  std::filesystem::remove(folders.movie());
  std::filesystem::create_symlink(folders.dir.file("media/ca.isml.d/cam.ismv"), folders.movie());
  std::filesystem::create_directory_symlink(folders.dir.file("media/ca.isml.d"),
                                            folders.dir.file("media/store"));
  std::filesystem::create_symlink(folders.dir.file("media/ca.db3"),
                                  folders.dir.file("media/db.bin"));
  for(std::string const& path : { folders.movie(), folders.dir.file("media/store/cam.ismv"),
                                  folders.dir.file("media/db.bin") })
  {
    EXPECT_EQ(check_local_path(path, thief), local_path_check_t::pubpoint_store) << path;
    EXPECT_EQ(check_local_path(path, scope_of(folders.media())),
              local_path_check_t::pubpoint_store) << path;
    EXPECT_EQ(check_local_path(path, point), local_path_check_t::inside) << path;
  }
}

// A resolution kept by the version its caller saw holds while that version
// is asked for, and is made afresh for another (the link turned elsewhere
// leads to another file) or for none.
TEST(path_scope, a_resolution_is_kept_while_the_file_seen_is_the_same)
{
  folders_t folders;
  std::string const link = folders.dir.file("media/link.mp4");
  std::filesystem::create_symlink(folders.movie(), link);
  std::string const inside = trov::resolve_local_path(folders.movie());
  std::string const outside = trov::resolve_local_path(folders.dir.file("secret/sub/movie.mp4"));
  ASSERT_EQ(trov::resolve_local_path(link, "seen 1"), inside);

  std::filesystem::remove(link);
  std::filesystem::create_symlink(folders.dir.file("secret/sub/movie.mp4"), link);
  EXPECT_EQ(trov::resolve_local_path(link, "seen 1"), inside);
  EXPECT_EQ(trov::resolve_local_path(link, "seen 2"), outside);
  EXPECT_EQ(trov::resolve_local_path(link, ""), outside);
  EXPECT_EQ(trov::resolve_local_path(link, "seen 1"), outside);
}

} // namespace
