// Data references are read from inside media files: the checks that keep
// them at or below the media file's directory, by their text and, for local
// files, through the symbolic links of a scratch tree.

#include "mp4/mp4_data_location.h"

#include "core/path_scope.h"
#include "mp4/mp4_video_prep_media.h"
#include "support/temp_files.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

using namespace trov;

namespace {

// Replaces the table, so the reference is entry 1: data reference indexes count from 1, and index
// 1 reads table_[0].
dref_t external(std::string const& location)
{
  dref_t dref;
  dref.table_ = {dref_entry_t(url_t(location))};
  return dref;
}

struct row_t
{
  char const* media_;
  char const* reference_;
  char const* resolved_; // null: refused
};

// The refused rows each leave the directory in their own way. "tracks/../../x" comes back to
// /srv/media and then climbs to /srv, and the %2e%2e row does the same with escaped dots.
// "/srv/media2" shares the leading text but is another directory, so a plain prefix comparison
// would not do. A change of scheme or host is refused even where the path fits.
std::vector<row_t> const rows = {
  {"file:///srv/media/movie.mp4", "audio.mp4", "file:///srv/media/audio.mp4"},
  {"file:///srv/media/movie.mp4", "tracks/audio.mp4",
   "file:///srv/media/tracks/audio.mp4"},
  {"file:///srv/media/movie.mp4", "./audio.mp4", "file:///srv/media/audio.mp4"},
  {"file:///srv/media/movie.mp4", "file:///srv/media/a.mp4",
   "file:///srv/media/a.mp4"},
  {"file:///srv/media/movie.mp4", "../secret.mp4", nullptr},
  {"file:///srv/media/movie.mp4", "tracks/../../x", nullptr},
  {"file:///srv/media/movie.mp4", "tracks/%2e%2e/%2e%2e/x", nullptr},
  {"file:///srv/media/movie.mp4", "/etc/passwd", nullptr},
  {"file:///srv/media/movie.mp4", "file:///etc/passwd", nullptr},
  {"file:///srv/media/movie.mp4", "file:///srv/media2/a.mp4", nullptr},
  {"file:///srv/media/movie.mp4", "http://other-host/a.mp4", nullptr},
  {"file:///srv/media/movie.mp4", "//other-host/srv/media/a.mp4", nullptr},
  {"file:///srv/media/movie.mp4", "data:video/mp4;base64,AAAACGZyZWU=", nullptr},
  {"file:///srv/media/movie.mp4", "data:,x", nullptr},
  {"file:///srv/media/movie.mp4", "urn:x-media:a", nullptr},
  {"http://cdn.example/v/movie.mp4", "data:,x", nullptr},
  {"http://cdn.example/v/movie.mp4", "a.mp4", "http://cdn.example/v/a.mp4"},
  {"http://cdn.example/v/movie.mp4", "http://cdn.example/v/s/a.mp4",
   "http://cdn.example/v/s/a.mp4"},
  {"http://cdn.example/v/movie.mp4", "http://other-host/v/a.mp4", nullptr},
  {"http://cdn.example/v/movie.mp4", "http://cdn.example/admin/a.mp4", nullptr},
  {"http://cdn.example/v/movie.mp4", "https://cdn.example/v/a.mp4", nullptr},
  {"http://cdn.example/v/movie.mp4", "http://127.0.0.1/v/a.mp4", nullptr},
};

TEST(data_location, references_stay_below_the_media_directory)
{
  trov_test::prep_context_t t(0);
  for(row_t const& row : rows)
  {
    url_t const media(row.media_);
    // Not const, because resolve_dref_urls rewrites the entries in place.
    dref_t dref = external(row.reference_);
    if(row.resolved_ != nullptr)
    {
      // Asked before the table is resolved, so the lookup sees the reference as written; both ways
      // must arrive at the same URL.
      EXPECT_EQ(get_data_location(t.context, dref, 1, media).to_string(), row.resolved_)
        << row.reference_;
      resolve_dref_urls(dref, media);
      EXPECT_EQ(dref.table_[0].location_.to_string(), row.resolved_)
        << row.reference_;
      continue;
    }
    // A refused reference gives 415 here, as the fault lies in the media file's contents and not
    // in the request's access rights.
    std::string const text = trov_test::failure_text(
      [&] { get_data_location(t.context, dref, 1, media); }, TROV_415);
    EXPECT_NE(text.find("Data reference outside the media file's directory"),
              std::string::npos)
      << text;
    trov_test::expect_failure_containing([&] { resolve_dref_urls(dref, media); },
                                    TROV_415, "outside the media file's");
  }
}

TEST(data_location, self_contained_entries_name_the_media_url)
{
  trov_test::prep_context_t t(0);
  url_t const media("http://cdn.example/v/movie.mp4");
  // A fresh dref_t already holds one self-contained entry, so index 1 is valid without adding
  // anything.
  dref_t dref;
  EXPECT_EQ(get_data_location(t.context, dref, 1, media), media);
  resolve_dref_urls(dref, media);
  ASSERT_EQ(dref.table_.size(), 1u);
  // Flag 1 means that the data is in the same file. Resolving clears it and writes the media URL
  // out, so the table still points at the data when it is used from elsewhere.
  EXPECT_EQ(dref.table_[0].flags_, 0u);
  EXPECT_TRUE(dref.table_[0].name_.empty());
  EXPECT_EQ(dref.table_[0].location_, media);
  // Once external, it resolves to the media URL again.
  EXPECT_EQ(get_data_location(t.context, dref, 1, media), media);
}

TEST(data_location, stdin_data_and_empty_media_urls)
{
  // Neither kind of URL has a directory to resolve against, so the table is left as it was, even
  // with a reference that climbs upwards.
  for(char const* media : {"data:video/mp4;base64,AAAA", "stdin:"})
  {
    dref_t dref;
    dref.table_.push_back(dref_entry_t(url_t("../elsewhere.mp4")));
    resolve_dref_urls(dref, url_t(media));
    // Entry 0 is the self-contained one of a fresh table and keeps its flag; the added reference
    // sits behind it.
    EXPECT_EQ(dref.table_[0].flags_, 1u) << media;
    EXPECT_EQ(dref.table_[1].location_.to_string(), "../elsewhere.mp4") << media;
  }
  dref_t dref;
  resolve_dref_urls(dref, url_t());
  EXPECT_EQ(dref.table_[0].flags_, 1u);
}

TEST(data_location, relative_media_url_is_refused)
{
  trov_test::prep_context_t t(0);
  dref_t const dref = external("a.mp4");
  // The reference is harmless, so the failure comes from the media URL. It is reported as 500,
  // unlike the 415 for faults in a file's references.
  trov_test::expect_failure_containing(
    [&] { get_data_location(t.context, dref, 1, url_t("movie.mp4")); }, TROV_500,
    "URL must be absolute");
  // The table has one entry, so index 2 is the first one out of range.
  trov_test::expect_failure_containing(
    [&] { get_data_location(t.context, dref, 2, url_t("file:///m/movie.mp4")); }, TROV_415,
    "Invalid data_reference_index");
}

// A link beside the media file leads where its text does not say: the
// file system decides, under the location's rules for links and the
// operator's extra roots.
TEST(data_location, local_references_are_held_where_links_lead)
{
  trov_test::temp_dir_t dir("quillon-dref");
  std::string const media_dir = dir.path() + "/media";
  dir.write_file("media/movie.mp4", "m");
  dir.write_file("media/sub/data.mp4", "d");
  dir.write_file("outside/secret.mp4", "s");
  // A relative target is read from the link's own directory, so inlink leads to media/sub and
  // stays inside. The outlink below leads out of media altogether.
  ASSERT_EQ(::symlink("sub", (media_dir + "/inlink").c_str()), 0);
  ASSERT_EQ(::symlink((dir.path() + "/outside").c_str(), (media_dir + "/outlink").c_str()), 0);
  url_t const media = create_url_from_path(media_dir + "/movie.mp4");
  std::string const outside_root = dir.path() + "/outside";
  // Holds a pointer into outside_root; both are declared before the loop so that they outlive
  // every context that refers to them.
  char const* const roots[] = {outside_root.c_str()};

  enum verdict_t { ok, outside, refused_link };
  // The position of a rule in this array picks the column of verdicts in each case below, so the
  // two must be kept in the same order.
  struct rule_t
  {
    char const* name;
    int32_t symlinks;
    bool extra_root;
  } const rules[] = {
    {"FollowSymLinks", symlinks_follow, false},
    {"FollowSymLinks, the outside folder allowed", symlinks_follow, true},
    {"no symbolic links", symlinks_refused, false},
  };
  struct case_t
  {
    char const* reference;
    // One verdict per rule. With links refused, outlink counts as a refused link and not as
    // outside, whatever it leads to. The missing file is still ok under the extra root: the check
    // settles where a path leads, not whether the file exists.
    verdict_t verdicts[3];
  } const cases[] = {
    {"sub/data.mp4", {ok, ok, ok}},
    {"inlink/data.mp4", {ok, ok, refused_link}},
    {"outlink/secret.mp4", {outside, ok, refused_link}},
    // Missing behind a link: where the link leads still counts.
    {"outlink/missing.mp4", {outside, ok, refused_link}},
  };
  for(std::size_t r = 0; r != std::size(rules); ++r)
  {
    // A new context per rule, so that no setting carries over from the one before.
    trov_test::prep_context_t t(0);
    t.context.symlinks_ = rules[r].symlinks;
    // Without an extra root the pointer is null and the count 0; the two are set together.
    t.context.allowed_roots_ = rules[r].extra_root ? roots : nullptr;
    t.context.allowed_root_count_ = rules[r].extra_root ? 1 : 0;
    for(case_t const& c : cases)
    {
      SCOPED_TRACE(std::string(c.reference) + " with " + rules[r].name);
      dref_t const dref = external(c.reference);
      switch(c.verdicts[r])
      {
      case ok:
        // The result keeps the path as written: inlink/data.mp4 stays media/inlink/data.mp4 and
        // does not become media/sub/data.mp4.
        EXPECT_EQ(get_data_location(t.context, dref, 1, media).to_string(),
                  create_url_from_path(media_dir + "/" + c.reference).to_string());
        break;
      // The text of these references is fine and only the file system shows where they lead, so
      // the status is 403 and not the 415 of a refusal by text.
      case outside:
        // Named as the file wrote it, never where the link led.
        EXPECT_EQ(trov_test::failure_text(
                    [&] { get_data_location(t.context, dref, 1, media); }, TROV_403),
                  std::string("Data reference outside the media file's directory: ") +
                    c.reference);
        break;
      case refused_link:
        EXPECT_EQ(trov_test::failure_text(
                    [&] { get_data_location(t.context, dref, 1, media); }, TROV_403),
                  std::string("Data reference through a symbolic link the server does "
                              "not follow: ") + c.reference);
        break;
      }
    }
  }
}

} // namespace
