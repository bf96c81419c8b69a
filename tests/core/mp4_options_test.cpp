#include "core/mp4_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using args_t = std::vector<std::pair<std::string, std::string>>;

constexpr uint64_t unset = UINT64_MAX;
constexpr uint64_t seconds = 1000000;

// Every field of two records, one by one, so that a failure names the field.
void expect_same_options(mp4_options_t const& actual,
                         mp4_options_t const& expected)
{
  EXPECT_EQ(actual.begin, expected.begin);
  EXPECT_EQ(actual.end, expected.end);
  EXPECT_EQ(actual.file, expected.file);
  EXPECT_EQ(actual.format, expected.format);
  EXPECT_EQ(actual.start_index, expected.start_index);
  EXPECT_EQ(actual.tracks, expected.tracks);
  EXPECT_EQ(actual.filter, expected.filter);
  EXPECT_EQ(actual.args, expected.args);
  EXPECT_EQ(actual.min_bitrate, expected.min_bitrate);
  EXPECT_EQ(actual.max_bitrate, expected.max_bitrate);
  EXPECT_EQ(actual.h264, expected.h264);
  EXPECT_EQ(actual.version_tag, expected.version_tag);
}

bool parse(mp4_options_t& options, std::string const& query)
{
  return options.parse(query.data(), query.size());
}

TEST(mp4_options, defaults)
{
  mp4_options_t const options;
  EXPECT_EQ(options.begin, UINT64_MAX);
  EXPECT_EQ(options.end, UINT64_MAX);
  EXPECT_TRUE(options.file.empty());
  EXPECT_TRUE(options.filter.empty());
  EXPECT_TRUE(options.args.empty());
  EXPECT_EQ(options.start_index, 0u);
  EXPECT_EQ(options.min_bitrate, 0u);
  EXPECT_EQ(options.max_bitrate, 4294967295u);
  EXPECT_EQ(options.h264, 0);
  EXPECT_TRUE(options.version_tag);
  EXPECT_FALSE(options.suppress_version_tag());
}

struct valid_case_t
{
  char const* query;
  // Turns a default record into the expected one.
  std::function<void(mp4_options_t&)> expect;
};

TEST(mp4_options, valid_queries)
{
  valid_case_t const cases[] = {
    { "", [](mp4_options_t&) {} },
    { "?", [](mp4_options_t&) {} },
    // The absolute span, in every time form.
    { "vbegin=10&vend=20",
      [](mp4_options_t& o) { o.begin = 10 * seconds; o.end = 20 * seconds; } },
    { "t=10.0,20",
      [](mp4_options_t& o) { o.begin = 10 * seconds; o.end = 20 * seconds; } },
    { "?t=10-20",
      [](mp4_options_t& o) { o.begin = 10 * seconds; o.end = 20 * seconds; } },
    // A comma right after whole seconds is the decimal separator: one time.
    { "t=10,20", [](mp4_options_t& o) { o.begin = 10200000; } },
    { "t=10", [](mp4_options_t& o) { o.begin = 10 * seconds; } },
    { "t=0:01:00.5-0:02:00",
      [](mp4_options_t& o) { o.begin = 60500000; o.end = 120 * seconds; } },
    { "vbegin=1970-01-01T00:00:10Z",
      [](mp4_options_t& o) { o.begin = 10 * seconds; } },
    { "vbegin=2020-01-01T00:00:00Z",
      [](mp4_options_t& o) { o.begin = 1577836800 * seconds; } },
    { "vbegin=1.5s", [](mp4_options_t& o) { o.begin = 1500000; } },
    // What the time reader leaves unread after a number is ignored.
    { "start=10s", [](mp4_options_t& o) { o.begin = 10 * seconds; } },
    // `t` and vbegin/vend share their slots: the later one wins.
    { "vbegin=1&t=5-6&vend=9",
      [](mp4_options_t& o) { o.begin = 5 * seconds; o.end = 9 * seconds; } },
    { "vbegin=10", [](mp4_options_t& o) { o.begin = 10 * seconds; } },
    { "vbegin=10&vend=10",
      [](mp4_options_t& o) { o.begin = 10 * seconds; o.end = 10 * seconds; } },
    // The relative span.
    { "start=5", [](mp4_options_t& o) { o.begin = 5 * seconds; } },
    { "vbegin=10&start=5", [](mp4_options_t& o) { o.begin = 15 * seconds; } },
    { "start=5&vbegin=10", [](mp4_options_t& o) { o.begin = 15 * seconds; } },
    { "end=30", [](mp4_options_t& o) { o.end = 30 * seconds; } },
    { "start=0.000013", [](mp4_options_t& o) { o.begin = 13; } },
    { "start=13", [](mp4_options_t& o) { o.begin = 13 * seconds; } },
    // An absolute end wins over a relative one.
    { "vend=40&end=30", [](mp4_options_t& o) { o.end = 40 * seconds; } },
    { "vbegin=10&vend=40&end=30",
      [](mp4_options_t& o) { o.begin = 10 * seconds; o.end = 40 * seconds; } },
    // Numbers keep their low 32 bits.
    { "min_bitrate=4294967296", [](mp4_options_t& o) { o.min_bitrate = 0; } },
    { "min_bitrate=4294967297", [](mp4_options_t& o) { o.min_bitrate = 1; } },
    { "max_bitrate=300000&start_index=7",
      [](mp4_options_t& o) { o.max_bitrate = 300000; o.start_index = 7; } },
    { "max_bitrate=", [](mp4_options_t& o) { o.max_bitrate = 0; } },
    // Texts, decoded; the last one given wins.
    { "file=a%2Fb+c.ts", [](mp4_options_t& o) { o.file = "a/b c.ts"; } },
    { "file=x&file=movie.mpd", [](mp4_options_t& o) { o.file = "movie.mpd"; } },
    { "format=m3u8&tracks=video-1&filter=type==\"audio\"",
      [](mp4_options_t& o) {
        o.format = "m3u8";
        o.tracks = "video-1";
        o.filter = "type==\"audio\"";
      } },
    { "filter=systemBitrate%3E100000",
      [](mp4_options_t& o) { o.filter = "systemBitrate>100000"; } },
    // Switches, whatever their value.
    { "H264", [](mp4_options_t& o) { o.h264 = 1; } },
    { "H264=0", [](mp4_options_t& o) { o.h264 = 1; } },
    { "suppress_version_tag", [](mp4_options_t& o) { o.version_tag = false; } },
    { "suppress_version_tag=0",
      [](mp4_options_t& o) { o.version_tag = false; } },
    // Names are exact: anything else travels on, in query order.
    { "File=x&file=a.ism&h264=1&Start=3",
      [](mp4_options_t& o) {
        o.file = "a.ism";
        o.args = args_t{ { "File", "x" }, { "h264", "1" }, { "Start", "3" } };
      } },
    { "a=1&file=x&b=2&a=3&versionId=v%201",
      [](mp4_options_t& o) {
        o.file = "x";
        o.args =
          args_t{ { "a", "1" }, { "b", "2" }, { "a", "3" }, { "versionId", "v 1" } };
      } },
    { "acl", [](mp4_options_t& o) { o.args = args_t{ { "acl", "" } }; } },
    // A fragment is not part of the query.
    { "file=a.mpd#b", [](mp4_options_t& o) { o.file = "a.mpd"; } },
  };

  for(valid_case_t const& c : cases)
  {
    SCOPED_TRACE(c.query);
    mp4_options_t options;
    EXPECT_TRUE(parse(options, c.query));
    mp4_options_t expected;
    c.expect(expected);
    expect_same_options(options, expected);
  }
}

TEST(mp4_options, invalid_queries)
{
  char const* const cases[] = {
    "vbegin=20&vend=10",
    "t=20-10",
    "vbegin=10&end=5",
    "max_bitrate=abc",
    "min_bitrate=-1",
    "start_index=1.5",
    "min_bitrate=18446744073709551616",
    "vbegin=",
    "vbegin=abc",
    "t=10-",
    "t=10-x",
    "end=-5",
    "vbegin=2020-1-01T00:00:00Z",
    "file=%zz",
    "file=%4",
    // Two times whose sum does not fit.
    "vbegin=18446744073709&start=18446744073709",
  };

  for(char const* query : cases)
  {
    SCOPED_TRACE(query);
    mp4_options_t options;
    EXPECT_FALSE(parse(options, query));
  }
}

// The query is read within its length: what follows is not part of it.
TEST(mp4_options, reads_only_the_given_length)
{
  char const text[] = "file=a.ism&vbegin=20&vend=10";
  mp4_options_t options;
  EXPECT_TRUE(options.parse(text, std::strlen("file=a.ism")));
  EXPECT_EQ(options.file, "a.ism");
  EXPECT_EQ(options.begin, unset);
}

} // namespace
