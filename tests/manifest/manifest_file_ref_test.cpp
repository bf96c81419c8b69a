// Option values that name a file may only name one in the manifest's own
// directory or below it.
#include "manifest/manifest_file_ref.h"

#include "core/mp4_exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using testing::HasSubstr;

TEST(manifest_file_ref, relative_paths_beside_the_manifest_resolve)
{
  struct
  {
    char const* manifest;
    char const* value;
    char const* expected;
  } const cases[] = {
    { "/var/media/vod/c.ism", "keys/cek.bin", "file:///var/media/vod/keys/cek.bin" },
    { "/var/media/vod/c.ism", "cek.bin", "file:///var/media/vod/cek.bin" },
    { "/var/media/vod/c.ism", "./a/./b.bin", "file:///var/media/vod/a/b.bin" },
    { "http://origin/vod/c.ism", "keys/k.bin", "http://origin/vod/keys/k.bin" },
    { "http://origin/vod/c.ism?t=1", "k.bin", "http://origin/vod/k.bin" },
    { "c.ism", "keys/k.bin", "keys/k.bin" },
  };
  for(auto const& c : cases)
  {
    trov::url_t const manifest = trov::create_url_from_string(c.manifest);
    EXPECT_EQ(trov::resolve_option_file_url(manifest, "content_key", c.value)
                .to_string(),
              c.expected)
      << c.manifest << " " << c.value;
  }
}

TEST(manifest_file_ref, anything_else_fails_with_400_naming_the_option)
{
  char const* const values[] = {
    "../cek.bin",          "keys/../../cek.bin", "keys/../cek.bin",
    "..",                  "a/..",               "/etc/passwd",
    "file:///etc/passwd",  "http://evil/k.bin",  "https://origin/vod/k.bin",
    "//evil/k.bin",        "C:/keys/k.bin",      "data:,AAAA",
    "",                    "a\\..\\..\\k.bin",   "stdin:",
  };
  trov::url_t const file_manifest =
    trov::create_url_from_string("/var/media/vod/c.ism");
  trov::url_t const http_manifest("http://origin/vod/c.ism");
  for(char const* value : values)
  {
    for(trov::url_t const* manifest : { &file_manifest, &http_manifest })
    {
      try
      {
        trov::resolve_option_file_url(*manifest, "drm_specific_data", value);
        FAIL() << value << " was taken";
      }
      catch(trov::exception const& e)
      {
        EXPECT_EQ(e.get_result(), TROV_400) << value;
        EXPECT_THAT(e.what(), HasSubstr("drm_specific_data")) << value;
      }
    }
  }
}

TEST(manifest_file_ref, escaped_parent_step_is_refused_in_an_http_manifest)
{
  // An escaped ".." would be decoded by the server the file is read from.
  trov::url_t const manifest("http://origin/vod/c.ism");
  trov::url_t const url =
    trov::resolve_option_file_url(manifest, "key_seed", "%2e%2e/k.bin");
  EXPECT_EQ(url.path_.rfind("/vod/", 0), 0u) << url.to_string();
  EXPECT_EQ(url.to_string().find("/../"), std::string::npos);
}

} // namespace
