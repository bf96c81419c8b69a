/*
 * Checks how a format code is read from the extension of a path, and which names count as live
 * publishing points. Expectations stand in tables of path, code and length, and format_of turns
 * the lookup's in/out length into a value that can be compared with a row. The lookup takes the
 * path's size in that argument and leaves the extension's length there, so it has to be set again
 * before another call.
 */
#include "core/mp4_file_format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

struct result_t
{
  trov::file_format_t format_;
  std::size_t length_;
};

result_t format_of(std::string const& path)
{
  std::size_t length = path.size();
  trov::file_format_t format = trov::get_format_by_extension(path.data(), length);
  // By now the call has replaced the path's size in length with the extension's length, or with 0
  // when nothing matched.
  return result_t{format, length};
}

struct row_t
{
  char const* path_;
  // A plain number rather than an enumerator, so renumbering the enum fails the test. Extensions
  // may share a code, as .ism, .ssm and .isms do with 22.
  uint32_t format_;
  // Counts the dot: x.264 gives 4 and x.ts gives 3.
  std::size_t length_;
};

// Every known extension with its fixed code.
row_t const known_extensions[] = {
  {"x.264", 1, 4},        {"x.aac", 2, 4},       {"x.ac3", 3, 4},
  {"x.bootstrap", 4, 10}, {"x.csm", 5, 4},       {"x.cmfa", 6, 5},
  {"x.cmfm", 7, 5},       {"x.cmfv", 8, 5},      {"x.cmft", 9, 5},
  {"x.cpix", 10, 5},      {"x.dash", 11, 5},     {"x.drmfaxs", 12, 8},
  {"x.drmmeta", 13, 8},   {"x.ec3", 14, 4},      {"x.f4f", 15, 4},
  {"x.f4m", 16, 4},       {"x.f4x", 17, 4},      {"x.flv", 18, 4},
  {"x.h264", 19, 5},      {"x.h265", 20, 5},     {"x.id3", 21, 4},
  {"x.ism", 22, 4},       {"x.ssm", 22, 4},      {"x.isms", 22, 5},
  {"x.isma", 23, 5},      {"x.ismc", 24, 5},     {"x.isml", 25, 5},
  {"x.ssml", 25, 5},      {"x.ismv", 26, 5},     {"x.ismt", 27, 5},
  {"x.jpg", 28, 4},       {"x.jpe", 28, 4},      {"x.jpeg", 28, 5},
  {"x.jfif", 28, 5},      {"x.m3u8", 29, 5},     {"x.m4s", 30, 4},
  {"x.meta", 31, 5},      {"x.mov", 32, 4},      {"x.mp4", 33, 4},
  {"x.m4a", 33, 4},       {"x.mpd", 34, 4},      {"x.png", 35, 4},
  {"x.smil", 36, 5},      {"x.smptett", 37, 8},  {"x.srt", 38, 4},
  {"x.ts", 39, 3},        {"x.dfxp", 40, 5},     {"x.ttml", 40, 5},
  {"x.uvu", 41, 4},       {"x.vtt", 42, 4},      {"x.webvtt", 42, 7},
  {"x.xml", 43, 4},
};

TEST(FileFormat, EveryKnownExtensionInAnyCase)
{
  for(row_t const& r : known_extensions)
  {
    result_t const lower = format_of(r.path_);
    EXPECT_EQ(lower.format_, r.format_) << r.path_;
    EXPECT_EQ(lower.length_, r.length_) << r.path_;

    std::string upper = r.path_;
    // std::toupper is undefined for a negative char other than EOF, hence the step through
    // unsigned char. Digits stay as they are, so x.264 becomes X.264.
    for(char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    result_t const shouted = format_of(upper);
    EXPECT_EQ(shouted.format_, r.format_) << upper;
    EXPECT_EQ(shouted.length_, r.length_) << upper;
  }
}

TEST(FileFormat, EdgeCases)
{
  // A row with 0, 0 expects no match and a length reset to 0. The last dot decides: movie.mp4.ts
  // gives 39 with length 3, not the 33 of .mp4.
  row_t const rows[] = {
    {"/vod/movie.ISMV", 26, 5},
    {"/vod/movie.ismv", 26, 5},
    {"video.mp4", 33, 4},
    {"a/b.IsMl", 25, 5},
    {"segment.ts", 39, 3},
    {"file.mp", 0, 0},           // 3 characters, but unknown
    {"a.bootstrap", 4, 10},
    {"a.bootstrapx", 0, 0},      // 11 characters: too long at once
    {"a.b/c", 0, 0},             // the dot lies before the last '/'
    {"movie", 0, 0},
    {"", 0, 0},
    {"movie.", 0, 0},
    {"movie.m", 0, 0},
    {".mp4", 33, 4},             // only an extension
    {"dir/.mp4", 33, 4},
    {"dir\\movie.mp4", 33, 4},   // backslash is an ordinary character
    {"movie.mp4\\x", 0, 0},
    {"movie.mp4?x=1", 0, 0},     // query strings are the caller's
    {"movie.mp4.ts", 39, 3},
    {"movie.\xC4\xB0sm", 0, 0},  // no locale-dependent folding
  };
  for(row_t const& r : rows)
  {
    result_t const got = format_of(r.path_);
    EXPECT_EQ(got.format_, r.format_) << r.path_;
    EXPECT_EQ(got.length_, r.length_) << r.path_;
  }
}

TEST(FileFormat, ReadsOnlyTheGivenLength)
{
  // The path need not be zero-terminated: only [path, path + length) counts.
  std::string const text = "movie.mp4x";
  std::size_t length = 9;
  EXPECT_EQ(trov::get_format_by_extension(text.data(), length),
            trov::FILE_FORMAT_MP4);
  EXPECT_EQ(length, 4u);

  // The call above left 4 in length, so it is set afresh. Eight characters end at movie.mp, which
  // is no known extension.
  length = 8;
  EXPECT_EQ(trov::get_format_by_extension(text.data(), length),
            trov::FILE_FORMAT_UNKNOWN);
  EXPECT_EQ(length, 0u);
}

TEST(FileFormat, WholeTextForm)
{
  EXPECT_EQ(trov::get_format_by_extension(std::string("a/b.M3U8")),
            trov::FILE_FORMAT_M3U8);
  EXPECT_EQ(trov::get_format_by_extension(std::string("a/b")),
            trov::FILE_FORMAT_UNKNOWN);
}

} // namespace

// What a live publishing point's name is, for the glue and the core alike.
TEST(FileFormat, PublishingPointNames)
{
  struct case_t
  {
    char const* path;
    bool point;
  };
  // The extension has to end the whole path, in upper, lower or mixed case: a trailing slash or a
  // directory named channel1.isml.d makes no publishing point, and neither does the bare word isml
  // without a dot.
  case_t const cases[] = {
    { "/var/www/live/channel1/channel1.isml", true },
    { "channel1.ssml", true },
    { "Channel1.ISML", true },
    { "x.SsMl", true },
    { "movie.ism", false },
    { "movie.ssm", false },
    { "channel1.isml.d/x.ismv", false },
    { "channel1.isml/", false },
    { "isml", false },
    { "", false },
  };
  for(case_t const& c : cases)
    EXPECT_EQ(trov::is_pubpoint_manifest(c.path), c.point) << c.path;
  EXPECT_FALSE(trov::is_pubpoint_manifest(nullptr));
}
