/*
 * Checks how get_mime_type picks a type from a URL: by extension, in either letter case and
 * ignoring the query, or by a segment name in Seg-Frag form, with an empty string when neither
 * matches.
 */
#include "core/mp4_mime_type.h"

#include "core/mp4_uri.h"

#include <gtest/gtest.h>

TEST(mime_type, by_extension_and_hds_fragment_names)
{
  struct mime_case_t
  {
    char const* url;
    char const* type;
  };
  // Seg12-Frag-x matches without a fragment number; Frag3-Seg1 fails on its order.
  mime_case_t const cases[] = {
    { "/a/b.aac", "audio/aac" },
    { "/a/b.f4f", "video/f4f" },
    { "/a/b.flv", "video/x-flv" },
    { "/a/b.jpg", "image/jpeg" },
    { "/a/b.JFIF", "image/jpeg" },
    { "/a/b.png", "image/png" },
    { "/a/b.dfxp", "application/ttml+xml" },
    { "/a/b.TTML", "application/ttml+xml" },
    { "/a/b.smptett", "application/ttml+xml" },
    { "http://h/seg-1.ts?x=1", "video/MP2T" },
    { "/a/b.webvtt", "text/vtt" },
    { "/a/Seg1-Frag3", "video/x-flv" },
    { "/a/video/Seg12-Frag-x", "video/x-flv" },
    { "/a/Frag3-Seg1", "" },
    { "/a/b.mp4", "" },
    { "/a/b", "" },
    { "data:,hello", "" },
  };
  for(mime_case_t const& c : cases)
    EXPECT_STREQ(trov::get_mime_type(trov::url_t(c.url)), c.type) << c.url;
}
