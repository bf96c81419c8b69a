// Data references are read from inside media files: the checks that keep
// them at or below the media file's directory.

#include "mp4/mp4_data_location.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

using namespace trov;

namespace {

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
  for(row_t const& row : rows)
  {
    url_t const media(row.media_);
    dref_t dref = external(row.reference_);
    if(row.resolved_ != nullptr)
    {
      EXPECT_EQ(get_data_location(dref, 1, media).to_string(), row.resolved_)
        << row.reference_;
      resolve_dref_urls(dref, media);
      EXPECT_EQ(dref.table_[0].location_.to_string(), row.resolved_)
        << row.reference_;
      continue;
    }
    std::string const text = trov_test::failure_text(
      [&] { get_data_location(dref, 1, media); }, TROV_415);
    EXPECT_NE(text.find("Data reference outside the media file's directory"),
              std::string::npos)
      << text;
    trov_test::expect_failure_containing([&] { resolve_dref_urls(dref, media); },
                                    TROV_415, "outside the media file's");
  }
}

TEST(data_location, self_contained_entries_name_the_media_url)
{
  url_t const media("http://cdn.example/v/movie.mp4");
  dref_t dref;
  EXPECT_EQ(get_data_location(dref, 1, media), media);
  resolve_dref_urls(dref, media);
  ASSERT_EQ(dref.table_.size(), 1u);
  EXPECT_EQ(dref.table_[0].flags_, 0u);
  EXPECT_TRUE(dref.table_[0].name_.empty());
  EXPECT_EQ(dref.table_[0].location_, media);
  // Once external, it resolves to the media URL again.
  EXPECT_EQ(get_data_location(dref, 1, media), media);
}

TEST(data_location, stdin_data_and_empty_media_urls)
{
  for(char const* media : {"data:video/mp4;base64,AAAA", "stdin:"})
  {
    dref_t dref;
    dref.table_.push_back(dref_entry_t(url_t("../elsewhere.mp4")));
    resolve_dref_urls(dref, url_t(media));
    EXPECT_EQ(dref.table_[0].flags_, 1u) << media;
    EXPECT_EQ(dref.table_[1].location_.to_string(), "../elsewhere.mp4") << media;
  }
  dref_t dref;
  resolve_dref_urls(dref, url_t());
  EXPECT_EQ(dref.table_[0].flags_, 1u);
}

TEST(data_location, relative_media_url_is_refused)
{
  dref_t const dref = external("a.mp4");
  trov_test::expect_failure_containing(
    [&] { get_data_location(dref, 1, url_t("movie.mp4")); }, TROV_500,
    "URL must be absolute");
  trov_test::expect_failure_containing(
    [&] { get_data_location(dref, 2, url_t("file:///m/movie.mp4")); }, TROV_415,
    "Invalid data_reference_index");
}

} // namespace
