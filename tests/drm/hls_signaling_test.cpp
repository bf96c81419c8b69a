#include "drm/hls_signaling.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using trov::hls::hls_signaling_data_t;
namespace detail = trov::cpix::detail;

// ---------------------------------------------------------------------------
// Reading the signalling text of a content-protection document
// ---------------------------------------------------------------------------

TEST(parse_hls_signaling_data, key_line_other_line_and_empty_line)
{
  hls_signaling_data_t const data = detail::parse_hls_signaling_data(
    "#EXT-X-KEY:METHOD=NONE\n#EXT-X-FAXS-CM:AAAA\n");
  EXPECT_EQ(data.key_.tag_, "#EXT-X-KEY");
  EXPECT_EQ(data.key_.method_, "NONE");
  EXPECT_TRUE(data.key_.uri_.empty());
  EXPECT_FALSE(data.key_.iv_);
  EXPECT_EQ(data.extra_tags_, std::vector<std::string>{"#EXT-X-FAXS-CM:AAAA"});
  EXPECT_FALSE(data.empty());
}

TEST(parse_hls_signaling_data, key_tags_lines_and_line_ends)
{
  struct case_t
  {
    char const* text;
    char const* tag;
    char const* method;
    char const* uri;
    std::vector<std::string> extra;
  };
  case_t const cases[] = {
    // Every key tag name is recognised with its colon.
    {"#X-IRDETO-KEY:METHOD=AES128CTR,KID=abc", "#X-IRDETO-KEY", "AES128CTR",
     "", {}},
    {"#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"k\"", "#EXT-X-SESSION-KEY",
     "AES-128", "k", {}},
    // The last key line wins; the other lines keep their order.
    {"#A\n#EXT-X-KEY:METHOD=AES-128,URI=\"a\"\n#B\n"
     "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"b\"",
     "#EXT-X-KEY", "SAMPLE-AES", "b", {"#A", "#B"}},
    // A tag name without its colon is not a key line.
    {"#EXT-X-KEY", "#EXT-X-KEY", "", "", {"#EXT-X-KEY"}},
    {"#EXT-X-KEYS:METHOD=AES-128", "#EXT-X-KEY", "", "",
     {"#EXT-X-KEYS:METHOD=AES-128"}},
    // A carriage return stays part of its line.
    {"#A\r\n\r\n", "#EXT-X-KEY", "", "", {"#A\r", "\r"}},
    // Nothing at all.
    {"", "#EXT-X-KEY", "", "", {}},
    {"\n\n\n", "#EXT-X-KEY", "", "", {}},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.text);
    hls_signaling_data_t const data = detail::parse_hls_signaling_data(c.text);
    EXPECT_EQ(data.key_.tag_, c.tag);
    EXPECT_EQ(data.key_.method_, c.method);
    EXPECT_EQ(data.key_.uri_.to_string(), c.uri);
    EXPECT_EQ(data.extra_tags_, c.extra);
  }
}

TEST(parse_hls_signaling_data, key_attributes)
{
  hls_signaling_data_t const data = detail::parse_hls_signaling_data(
    "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://key?id=1\","
    "IV=0x000102030405060708090A0B0C0D0E0F,"
    "KEYFORMAT=\"com.apple.streamingkeydelivery\",KEYFORMATVERSIONS=\"1\"");
  EXPECT_EQ(data.key_.method_, "SAMPLE-AES");
  EXPECT_EQ(data.key_.uri_.to_string(), "skd://key?id=1");
  ASSERT_TRUE(data.key_.iv_);
  EXPECT_EQ(*data.key_.iv_,
            trov::uint128_t(0x0001020304050607ull, 0x08090a0b0c0d0e0full));
  EXPECT_EQ(data.key_.keyformat_, "com.apple.streamingkeydelivery");
  EXPECT_EQ(data.key_.keyformatversions_, 1u);
  EXPECT_TRUE(data.extra_tags_.empty());
}

TEST(match_key_tag, consumes_the_prefix_only_on_a_match)
{
  std::string const line = "#EXT-X-SESSION-KEY:METHOD=NONE";
  char const* first = line.data();
  char const* tag = detail::match_key_tag(first, line.data() + line.size());
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(std::string(tag), "#EXT-X-SESSION-KEY");
  EXPECT_EQ(std::string(first), "METHOD=NONE");

  std::string const other = "#EXT-X-KEYFORMAT:x";
  first = other.data();
  EXPECT_EQ(detail::match_key_tag(first, other.data() + other.size()), nullptr);
  EXPECT_EQ(first, other.data());
}

} // namespace
