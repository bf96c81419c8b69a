// The ordering of key tags (used to print each key tag once) and the
// defaults the playlist writers rely on.

#include "input/m3u8_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using trov::hls::ext_x_key_t;

// Checks the value types that hold HLS tags: how key tags order and compare equal, what a
// default-constructed object holds, and how date ranges sort. This helper fills in the method and
// the URI and leaves the other fields at their defaults. The ordering test pairs such keys as
// rows, and one loop then asserts the comparisons of each pair in both directions.
ext_x_key_t key(std::string method, std::string uri = "")
{
  ext_x_key_t k;
  k.method_ = std::move(method);
  k.uri_ = trov::url_t(uri);
  return k;
}

TEST(m3u8_types, orders_key_tags_field_by_field)
{
  ext_x_key_t const base = key("AES-128", "https://k/1");

  // Each row: a key that must order strictly after `before`.
  struct row_t
  {
    char const* what;
    ext_x_key_t before;
    ext_x_key_t after;
  };
  std::vector<row_t> rows;
  // The URIs run the other way, k/9 before k/1, so the row passes only if the method is compared
  // ahead of the URI.
  rows.push_back({"method", key("AES-128", "https://k/9"),
                  key("SAMPLE-AES", "https://k/1")});
  rows.push_back({"uri", base, key("AES-128", "https://k/2")});
  {
    ext_x_key_t with_iv = base;
    // An IV of zero is still a present IV, so it must not compare equal to a key without one.
    with_iv.iv_ = trov::uint128_t(0, 0);
    rows.push_back({"absent IV before present IV", base, with_iv});
  }
  {
    // The low half alone must not decide: high halves compare first.
    ext_x_key_t low = base;
    // By the low halves alone this key would be the larger, since all ones beats 0; the high
    // halves, 1 against 2, put it first.
    low.iv_ = trov::uint128_t(1, ~0ull);
    ext_x_key_t high = base;
    high.iv_ = trov::uint128_t(2, 0);
    rows.push_back({"IV as a 128-bit number", low, high});
  }
  {
    ext_x_key_t a = base;
    a.keyformat_ = "identity";
    ext_x_key_t b = base;
    b.keyformat_ = "urn:uuid:9a04f079-9840-4286-ab92-e65be0885f95";
    rows.push_back({"keyformat", a, b});
  }
  {
    ext_x_key_t a = base;
    a.keyformatversions_ = {1};
    ext_x_key_t b = base;
    b.keyformatversions_ = {1, 2};
    rows.push_back({"keyformatversions", a, b});
  }
  {
    ext_x_key_t a = base;
    a.attributes_ = {{"X-A", "\"1\""}};
    ext_x_key_t b = base;
    b.attributes_ = {{"X-A", "\"1\""}, {"X-B", "2"}};
    ext_x_key_t c = base;
    c.attributes_ = {{"X-A", "\"2\""}};
    rows.push_back({"attributes: prefix first", a, b});
    // Here the longer list orders first: the values of X-A differ, "1" against "2", and that
    // settles it before the lengths matter.
    rows.push_back({"attributes: by value", b, c});
  }
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.what);
    EXPECT_LT(row.before.compare(row.after), 0);
    EXPECT_GT(row.after.compare(row.before), 0);
    EXPECT_TRUE(row.before < row.after);
    EXPECT_FALSE(row.after < row.before);
    EXPECT_FALSE(row.before == row.after);
    // Comparing a key with itself must give exactly 0, or equal tags would not be recognised as
    // repeats.
    EXPECT_EQ(row.before.compare(row.before), 0);
  }
}

TEST(m3u8_types, key_equality_ignores_the_tag_name)
{
  ext_x_key_t a = key("SAMPLE-AES", "skd://k");
  ext_x_key_t b = a;
  // Only the tag name differs now, so a session key and a media key with the same fields count as
  // one key.
  b.tag_ = "#EXT-X-SESSION-KEY";
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_EQ(a.compare(b), 0);
}

TEST(m3u8_types, defaults)
{
  ext_x_key_t const k;
  EXPECT_EQ(k.tag_, "#EXT-X-KEY");
  EXPECT_TRUE(k.method_.empty());
  EXPECT_TRUE(k.uri_.empty());
  EXPECT_FALSE(k.iv_.has_value());
  EXPECT_EQ(k.keyformatversions_, std::vector<uint32_t>{1});

  trov::hls::hls_signaling_data_t s;
  EXPECT_TRUE(s.empty());
  s.extra_tags_.push_back("#EXT-X-FOO");
  EXPECT_FALSE(s.empty());
  // Cleared first, so that the key's method alone must make the data non-empty.
  s.extra_tags_.clear();
  s.key_.method_ = "NONE";
  EXPECT_FALSE(s.empty());

  trov::hls::timestamp_map_t const map;
  EXPECT_EQ(map.mpegts_, 0u);
  EXPECT_EQ(map.local_, -1);

  trov::hls::media_t const media;
  EXPECT_EQ(media.default_, "NO");
  EXPECT_EQ(media.autoselect_, "NO");
  EXPECT_EQ(media.forced_, "NO");
  EXPECT_EQ(media.frame_rate_.x_, 0u);
  EXPECT_EQ(media.frame_rate_.y_, 1u);

  trov::hls::extinf_t const segment;
  EXPECT_EQ(segment.program_date_time_, -1);
  EXPECT_EQ(segment.size_, 0u);

  trov::hls::ext_x_daterange_t const range;
  EXPECT_EQ(range.duration_, -1);

  trov::hls::media_playlist_t const playlist(trov::url_t("http://o/a.m3u8"));
  EXPECT_EQ(playlist.url_.to_string(), "http://o/a.m3u8");
  EXPECT_EQ(playlist.timestamp_map_.local_, -1);
}

TEST(m3u8_types, date_ranges_sort_by_time)
{
  std::vector<trov::hls::ext_x_daterange_t> ranges(3);
  // The times are out of order, 30, 10, 20, and the ids spell the expected result: a at 10, b at
  // 20, c at 30.
  ranges[0].time_ = 30;
  ranges[0].id_ = "c";
  ranges[1].time_ = 10;
  ranges[1].id_ = "a";
  ranges[2].time_ = 20;
  ranges[2].id_ = "b";
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges[0].id_, "a");
  EXPECT_EQ(ranges[1].id_, "b");
  EXPECT_EQ(ranges[2].id_, "c");
}

} // namespace
