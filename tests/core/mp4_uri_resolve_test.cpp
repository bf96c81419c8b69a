/*
 * Checks how a reference is resolved against a base, how a URL is made relative again, and how
 * file system paths and URLs turn into each other. A text is parsed into a url_t, changed in place
 * by resolve or make_relative, and then compared as printed text, as fields, or both. Most tests
 * walk a table of rows, and SCOPED_TRACE names the row that failed. Two rules run through the
 * cases: a printed result must read back as the same URL, and a refused operation must leave its
 * URL as it was.
 */
#include "core/mp4_uri.h"

#include "core/mp4_exception.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using trov::url_args_t;
using trov::url_t;

using trov_test::ends_with;
using trov_test::failure_text;
using trov_test::starts_with;

// Drops the result of resolve, so it also serves bases without a scheme, for which resolve returns
// false. The reference goes through the url_t constructor, which refuses drive paths such as
// "c:/x"; a test that needs one as a reference has to call parse instead.
std::string resolved(char const* reference, url_t const& base)
{
  // The braces matter: with parentheses this line would declare a function named url that takes a
  // std::string parameter.
  url_t url{ std::string(reference) };
  url.resolve(base);
  return url.to_string();
}

struct resolution_t
{
  char const* reference;
  char const* expected;
};

// Every row must end up with a scheme, because the loop expects resolve to return true. A row that
// stays relative has to be tested elsewhere.
void check_resolutions(url_t const& base, resolution_t const* first,
                       resolution_t const* last)
{
  for(; first != last; ++first)
  {
    SCOPED_TRACE(first->reference);
    url_t url{ std::string(first->reference) };
    EXPECT_TRUE(url.resolve(base));
    EXPECT_EQ(url.to_string(), first->expected);
    // The text comparison alone could miss a difference in the fields, so the result must also
    // equal the URL parsed from the expected text, flags included.
    EXPECT_EQ(url, url_t(first->expected));
  }
}

// RFC 3986 section 5.4.1.
TEST(url_resolve, rfc3986_normal_examples)
{
  // The last segment "d;p" is cut before a relative path is appended, so references start from
  // "/b/c/". For "../g" that gives "/b/c/../g", which folds to "/b/g".
  url_t const base("http://a/b/c/d;p?q");
  // What the reference leaves out comes from the base, from the left: "?y" keeps the path "d;p"
  // but replaces "q", "#s" keeps both, and the empty reference gives back the whole base. As soon
  // as the reference has a path, the base's query is dropped.
  resolution_t const rows[] = {
    { "g:h", "g:h" },
    { "g", "http://a/b/c/g" },
    { "./g", "http://a/b/c/g" },
    { "g/", "http://a/b/c/g/" },
    { "/g", "http://a/g" },
    { "//g", "http://g" },
    { "?y", "http://a/b/c/d;p?y" },
    { "g?y", "http://a/b/c/g?y" },
    { "#s", "http://a/b/c/d;p?q#s" },
    { "g#s", "http://a/b/c/g#s" },
    { "g?y#s", "http://a/b/c/g?y#s" },
    { ";x", "http://a/b/c/;x" },
    { "g;x", "http://a/b/c/g;x" },
    { "g;x?y#s", "http://a/b/c/g;x?y#s" },
    { "", "http://a/b/c/d;p?q" },
    { ".", "http://a/b/c/" },
    { "./", "http://a/b/c/" },
    { "..", "http://a/b/" },
    { "../", "http://a/b/" },
    { "../g", "http://a/b/g" },
    { "../..", "http://a/" },
    { "../../", "http://a/" },
    { "../../g", "http://a/g" },
  };
  check_resolutions(base, std::begin(rows), std::end(rows));
}

// RFC 3986 section 5.4.2.
TEST(url_resolve, rfc3986_abnormal_examples)
{
  url_t const base("http://a/b/c/d;p?q");
  // A ".." with no segment left to remove is dropped at the root: "/b/c/../../../g" gives "/g".
  // Only whole segments fold, so "g." and "..g" are plain names, and the query and fragment rows
  // show that dots behind '?' or '#' are left alone.
  resolution_t const rows[] = {
    { "../../../g", "http://a/g" },
    { "../../../../g", "http://a/g" },
    { "/./g", "http://a/g" },
    { "/../g", "http://a/g" },
    { "g.", "http://a/b/c/g." },
    { ".g", "http://a/b/c/.g" },
    { "g..", "http://a/b/c/g.." },
    { "..g", "http://a/b/c/..g" },
    { "./../g", "http://a/b/g" },
    { "./g/.", "http://a/b/c/g/" },
    { "g/./h", "http://a/b/c/g/h" },
    { "g/../h", "http://a/b/c/h" },
    { "g;x=1/./y", "http://a/b/c/g;x=1/y" },
    { "g;x=1/../y", "http://a/b/c/y" },
    { "g?y/./x", "http://a/b/c/g?y/./x" },
    { "g?y/../x", "http://a/b/c/g?y/../x" },
    { "g#s/./x", "http://a/b/c/g#s/./x" },
    { "g#s/../x", "http://a/b/c/g#s/../x" },
    // RFC 3986 allows both readings; this resolution is the non-strict one
    // (a strict parser gives "http:g").
    { "http:g", "http://a/b/c/g" },
  };
  check_resolutions(base, std::begin(rows), std::end(rows));
}

TEST(url_resolve, against_a_manifest_url)
{
  url_t const base("http://h/a/b/c.ism?k=v#bf");
  resolution_t const rows[] = {
    { "v.mp4", "http://h/a/b/v.mp4" },
    { "../v.mp4", "http://h/a/v.mp4" },
    { "/v.mp4", "http://h/v.mp4" },
    { "//g/v.mp4", "http://g/v.mp4" },
    // The base's arguments, never its fragment.
    { "", "http://h/a/b/c.ism?k=v" },
    { "?x=1", "http://h/a/b/c.ism?x=1" },
    { "#f", "http://h/a/b/c.ism?k=v#f" },
    { "https://g/./x", "https://g/x" },
    { "http:v.mp4", "http://h/a/b/v.mp4" },
    { "v.mp4?x=1#t", "http://h/a/b/v.mp4?x=1#t" },
    { "HTTP://g/a/../b", "http://g/b" },
    { "data:;base64,a//b+/c=", "data:;base64,a//b+/c=" },
  };
  check_resolutions(base, std::begin(rows), std::end(rows));
}

TEST(url_resolve, bases_without_directory)
{
  EXPECT_EQ(resolved("v.mp4", url_t("http://h")), "http://h/v.mp4");
  EXPECT_EQ(resolved("v.mp4?x", url_t("http://h?y")), "http://h/v.mp4?x");

  url_t url("v.mp4");
  // Neither side has a scheme, so resolve returns false, yet this is no failure: the base's only
  // segment "c.ism" is cut and the reference stands alone.
  EXPECT_FALSE(url.resolve(url_t("c.ism")));
  EXPECT_EQ(url.path_, "v.mp4");
  EXPECT_FALSE(url.scheme_defined_);
}

// The return value tells whether the resolved URL has a scheme, not whether resolving worked. The
// relative pair below is merged in full ("media/dir/../x/a.mp4" becomes "media/x/a.mp4") and still
// returns false.
TEST(url_resolve, result_reports_a_scheme)
{
  url_t both_relative("../x/a.mp4");
  EXPECT_FALSE(both_relative.resolve(url_t("media/dir/c.ism")));
  EXPECT_EQ(both_relative.to_string(), "media/x/a.mp4");

  url_t absolute_reference("http://h/x");
  EXPECT_TRUE(absolute_reference.resolve(url_t("dir/c.ism")));
  EXPECT_EQ(absolute_reference.to_string(), "http://h/x");

  // An empty scheme is no scheme, also when written.
  url_t empty_scheme(":x");
  EXPECT_FALSE(empty_scheme.resolve(url_t("dir/c.ism")));
  EXPECT_EQ(empty_scheme.to_string(), "dir/x");
}

TEST(url_resolve, dot_segment_kept_where_the_text_would_read_differently)
{
  // Holds both the printed text and path_, because the guarding dot segment must be in the path
  // itself, not just added when printing. The two differ where a scheme, an authority, a query or
  // a fragment is printed around the path.
  struct row_t
  {
    char const* base;
    char const* reference;
    char const* printed;
    char const* path;
  };
  // Folding can uncover a dangerous start. "/..//a" against "urn:dir/c" folds to "//a", and with
  // no authority that would read back as host "a", so the path becomes "/.//a". Against the http
  // base, "/.//g" may become "//g", since an authority is printed in front of it. A scheme in
  // front likewise makes "a:b" harmless.
  row_t const rows[] = {
    // A first segment holding ':' would read back as a scheme.
    { "c.ism", "./a:b", "./a:b", "./a:b" },
    { "c.ism", "a%3Ab/c", "./a:b/c", "./a:b/c" },
    { "c.ism", "x/../a:b?q#f", "./a:b?q#f", "./a:b" },
    { "c.ism", "./c:/x", "./c:/x", "./c:/x" },
    // "//" without an authority would read back as one.
    { "c.ism", "/.//a", "/.//a", "/.//a" },
    { "c.ism", "/%2Fa", "/.//a", "/.//a" },
    { "urn:dir/c", "/..//a", "urn:/.//a", "/.//a" },
    { "http://a/b/c/d;p?q", "xy:/.//g", "xy:/.//g", "/.//g" },
    { "http://a/b/c/d;p?q", ":/./..//g", ":/.//g", "/.//g" },
    // Unchanged where nothing could be misread.
    { "http://a/b/c/d;p?q", "xy:..//g", "xy:/g", "/g" },
    { "http://a/b/c/d;p?q", ".//g", "http://a/b/c//g", "/b/c//g" },
    { "http://a/b/c/d;p?q", "/.//g", "http://a//g", "//g" },
    { "http://a/b/c/d;p?q", "xy:./a:b", "xy:a:b", "a:b" },
    { "urn:dir/c", "./a:b", "urn:dir/a:b", "dir/a:b" },
    { "c.ism", "d/a:b", "d/a:b", "d/a:b" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(std::string(row.base) + " + " + row.reference);
    url_t url{ std::string(row.reference) };
    // The result is not checked because the table mixes bases with and without a scheme.
    url.resolve(url_t(row.base));
    EXPECT_EQ(url.to_string(), row.printed);
    EXPECT_EQ(url.path_, row.path);
    EXPECT_EQ(url_t(url.to_string()), url);
  }
}

TEST(url_resolve, one_letter_scheme_before_a_slash_is_refused)
{
  // Its text would read back as a drive path: the scheme would be lost. (A
  // text before ':' that is no scheme, such as "%:.//", never gets here: it
  // reads as a path, see url_parse.only_scheme_text_makes_a_scheme.)
  struct row_t
  {
    char const* base;
    char const* reference;
    char const* message;
  };
  // In each row the folded path starts with '/'. "x:.//" loses its "./" and leaves "/", so the
  // text would be "x:/"; the third row gets there with the scheme of the base, "c", and the
  // reference "/a". The message names the scheme in lower case, also for "X:".
  row_t const rows[] = {
    { "http://h/media/dir/c.ism?k=v", "x:.//",
      "url_t::resolve: 'x:/' would read back as a drive path" },
    { "http://h/media/dir/c.ism?k=v", "X:a/../..//b",
      "url_t::resolve: 'x:/' would read back as a drive path" },
    { "c:dir/x", "/a",
      "url_t::resolve: 'c:/' would read back as a drive path" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.reference);
    url_t url{ std::string(row.reference) };
    url_t const before = url;
    EXPECT_EQ(failure_text([&] { url.resolve(url_t(row.base)); }, TROV_400),
              row.message);
    // The refusal comes before anything is stored: a caller that catches the exception still holds
    // the reference it started with.
    EXPECT_EQ(url, before);
  }

  // A relative path after a one-letter scheme reads back fine.
  EXPECT_EQ(resolved("x:a/./b", url_t("http://h/")), "x:a/b");
  // The path "dir/../a" folds to "a", and "c:a" has no '/' after the colon, so it is not taken for
  // a drive path.
  EXPECT_EQ(resolved("../a", url_t("c:dir/x")), "c:a");
}

// Whatever resolution gives, its printed form reads back as the same URL.
TEST(url_resolve, printed_results_read_back_as_themselves)
{
  char const* const bases[] = {
    "http://a/b/c/d;p?q", "http://h",  "file://",   "file:///var/media/",
    "/abs/dir/x",         "dir/c.ism", "c.ism",     "urn:dir/c",
    ":x",                 "//h",       "?k=v#f",    "",
  };
  // Held as std::string and not as C strings because one entry has a NUL byte inside; its length
  // of 4 is given so that the 'b' behind the NUL is not lost.
  std::string const references[] = {
    "",           "g",          "./g",        "../../../g",  "//g/x",
    "?y",         "#s",         "g:h",        "http:g",      ":x",
    "./a:b",      "a%3Ab",      "..//a",      "/.//a",       "/%2F/a",
    ".//",        "xy:/.//a",   "xy:..//a",   "a/..//b",     "//h ?",
    "//h #",      "/c:%20",     "/c:%20?a=1", "?n%3D=v",     "?&",
    "?a&&",       "?=",         "?a+b=c%26d", "#%zz",        "%2e%2e/x",
    "data:,a//b", "c:/x",       "./c:/x",     "x:.//",       "%:.//",
    std::string("/a\0b", 4),   "g;x=1/../y", "/c:?x",       "./%3F:",
  };
  for(char const* base_text : bases)
  {
    url_t const base{ std::string(base_text) };
    for(std::string const& reference : references)
    {
      SCOPED_TRACE(std::string(base_text) + " + " + reference);
      url_t url;
      try
      {
        url.parse(reference); // drive paths too, which the constructor refuses
      }
      catch(trov::exception const& e)
      {
        // "%:.//" is a path with a broken escape.
        EXPECT_EQ(e.get_result(), TROV_415) << e.what();
        // Without a parsed reference there is nothing to resolve, so the pair is skipped once the
        // error code has been checked.
        continue;
      }
      url_t const before = url;
      try
      {
        url.resolve(base);
      }
      catch(trov::exception const& e)
      {
        // The one code allowed here is the refusal of a text that would read back as a drive path,
        // as for "x:.//" against an http base. An exception of another kind is not excused.
        EXPECT_EQ(e.get_result(), TROV_400) << e.what();
        EXPECT_EQ(url, before);
        continue;
      }
      // This stands outside the try blocks on purpose of the check: the constructor throws on a
      // drive path, so a result printed as "c:/x" would fail the test here instead of passing as a
      // refusal.
      url_t const back(url.to_string());
      EXPECT_EQ(back, url) << url.to_string();
      // Printing must also be stable: a second round of reading and printing may not change the
      // text.
      EXPECT_EQ(back.to_string(), url.to_string());
    }
  }
}

TEST(url_resolve, root_file_url_as_base_keeps_paths_absolute)
{
  // The URL of "/" has an empty path behind an empty authority; a relative
  // reference against it must land below the root, not in a host name or
  // the working directory.
  url_t const root = trov::create_url_from_path("/");
  // The later checks make sense only for this base, so the test stops here if it differs.
  ASSERT_EQ(root.to_string(), "file://");
  url_t url("etc/passwd");
  EXPECT_TRUE(url.resolve(root));
  EXPECT_EQ(url.to_string(), "file:///etc/passwd");
  EXPECT_EQ(trov::create_path_from_url(url), "/etc/passwd");
  EXPECT_EQ(url_t(url.to_string()), url);
}

TEST(url_resolve, encoded_dots_and_slashes_fold_like_plain_ones)
{
  // The path is decoded before resolution, so escapes of '.' and '/' are
  // folded exactly like the plain characters and no ".." is left for the
  // file system to follow.
  url_t const base("file:///var/media/x.ism");
  // The base directory "/var/media/" is two levels deep and these rows climb further than that;
  // the surplus ".." are dropped at the root. In the fourth row the first of five ".." removes "a"
  // and four are left, with the escaped slashes counting as separators.
  char const* const climbing[] = {
    "../../../../etc/passwd",
    "%2e%2e/%2E%2E/%2e%2e/%2e%2e/etc/passwd",
    "..%2f..%2F..%2f..%2fetc%2fpasswd",
    "a/%2e%2e%2f%2e%2e%2f%2e%2e%2f..%2f%2e%2e/etc/passwd",
    "/%2e%2e/etc/passwd",
  };
  for(char const* reference : climbing)
  {
    SCOPED_TRACE(reference);
    EXPECT_EQ(resolved(reference, base), "file:///etc/passwd");
  }

  char const* const inside[] = { "a/%2e%2e/b.mp4", "a%2f..%2fb.mp4", "./%2e/b.mp4" };
  for(char const* reference : inside)
  {
    SCOPED_TRACE(reference);
    url_t url{ std::string(reference) };
    url.resolve(base);
    EXPECT_EQ(trov::create_path_from_url(url), "/var/media/b.mp4");
  }

  // Against a relative base, ".." stops at the start of the path: the result
  // stays below the working directory.
  EXPECT_EQ(resolved("%2e%2e/%2e%2e/%2e%2e/etc/passwd", url_t("media/x.ism")),
            "etc/passwd");
}

// Works in place on a decoded path. A trailing ".." leaves its parent with the slash ("a/b/.."
// gives "a/"), while "a/.." leaves nothing. An empty segment counts as a segment, so in "a//../b"
// the ".." removes it and "a/b" remains. "./a:b" loses its dot here; the guard against misreading
// is added by resolve, not by this function.
TEST(remove_dot_segments, table)
{
  struct row_t { char const* path; char const* expected; };
  row_t const rows[] = {
    { "a/b/../c", "a/c" }, { "/a/../b", "/b" }, { "../a", "a" },
    { "/..", "/" },        { "a/b/..", "a/" },  { "a/..", "" },
    { "a/./b", "a/b" },    { "a/b/", "a/b/" },  { "a//b", "a//b" },
    { "", "" },            { "/", "/" },        { ".", "" },
    { "..", "" },          { "/.", "/" },       { "/a/b/../../../c", "/c" },
    { "a//../b", "a/b" },  { "./a:b", "a:b" },  { "...", "..." },
    { "/a/./", "/a/" },    { "../../..", "" },  { "/../../", "/" },
  };
  for(auto const& row : rows)
  {
    std::string path = row.path;
    trov::remove_dot_segments(path);
    EXPECT_EQ(path, row.expected) << row.path;
  }
}

// The second argument says whether the result may climb with "..". With false the URL must lie
// below the base; with true a common authority is enough for these absolute paths.
TEST(url_make_relative, below_the_base_directory)
{
  url_t const base("http://h/media/");
  url_t url("http://h/media/video/a.mp4");
  EXPECT_TRUE(url.make_relative(base, false));
  EXPECT_EQ(url.to_string(), "video/a.mp4");
  EXPECT_FALSE(url.scheme_defined_);
  EXPECT_FALSE(url.authority_defined_);

  url_t other("http://h/other/a.mp4");
  EXPECT_FALSE(other.make_relative(base, false));
  EXPECT_EQ(other.to_string(), "http://h/other/a.mp4");
  // The same object is used again after the refused call, which works only because that call left
  // it unchanged.
  EXPECT_TRUE(other.make_relative(base, true));
  EXPECT_EQ(other.to_string(), "../other/a.mp4");

  // Every base segment is a directory: a file name must be cut by the caller.
  url_t sibling("http://h/media/a.mp4");
  EXPECT_FALSE(sibling.make_relative(url_t("http://h/media/c.ism"), false));
  // "c.ism" counts as a directory, so one ".." is needed to leave it, although a.mp4 is its
  // neighbour. resolve treats the base differently and cuts the last segment.
  EXPECT_TRUE(sibling.make_relative(url_t("http://h/media/c.ism"), true));
  EXPECT_EQ(sibling.to_string(), "../a.mp4");
}

// Only the path is taken relative to the base. The URL keeps its own arguments and fragment, and
// the base's "?y" plays no part in the comparison.
TEST(url_make_relative, equal_urls_give_an_empty_path)
{
  url_t url("http://h/media/a.mp4?x=1#t");
  EXPECT_TRUE(url.make_relative(url_t("http://h/media/a.mp4"), false));
  EXPECT_EQ(url.path_, "");
  EXPECT_EQ(url.to_string(), "?x=1#t");

  url_t plain("http://h/media/a.mp4");
  EXPECT_TRUE(plain.make_relative(url_t("http://h/media/a.mp4?y"), false));
  EXPECT_EQ(plain.to_string(), "");
}

TEST(url_make_relative, impossible_cases_leave_the_url_unchanged)
{
  struct row_t { char const* url; char const* base; };
  // Climbing is allowed for every row, so the refusals have other reasons: a different scheme, a
  // different authority (compared with case, 'H' is not 'h'), an absolute path against a relative
  // one, or no path at all.
  row_t const rows[] = {
    { "https://h/media/a.mp4", "http://h/media/" },
    { "http://g/media/a.mp4", "http://h/media/" },
    { "http://H/media/a.mp4", "http://h/media/" },
    { "media/a.mp4", "/media/" },
    { "/media/a.mp4", "media/" },
    { "http://h", "http://h/media/" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.url);
    url_t url{ std::string(row.url) };
    url_t const before = url;
    EXPECT_FALSE(url.make_relative(url_t(row.base), true));
    EXPECT_EQ(url, before);
  }

  // The flags are not compared: file:/x and file:///x have the same texts.
  url_t url("file:/x/a.mp4");
  EXPECT_TRUE(url.make_relative(url_t("file:///x/"), false));
  EXPECT_EQ(url.to_string(), "a.mp4");
}

TEST(url_make_relative, resolving_the_result_gives_the_url_back)
{
  struct row_t { char const* url; char const* base; };
  // Every base ends in '/'. There the two functions agree on the base directory: make_relative
  // counts each segment as a directory and resolve cuts nothing but the empty last segment.
  row_t const rows[] = {
    { "http://h/media/video/a.mp4?x=1#t", "http://h/media/" },
    { "http://h/other/a.mp4", "http://h/media/sub/" },
    { "http://h/media/a:b.mp4", "http://h/media/" },
    // An empty segment left over must not make the reference absolute.
    { "http://h/media//a.mp4", "http://h/media/" },
    { "file:///var/media/x/a%20b.mp4", "file:///var/media/" },
    { "http://h/a.mp4", "http://h/" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.url);
    url_t const original{ std::string(row.url) };
    url_t const base{ std::string(row.base) };
    url_t url = original;
    ASSERT_TRUE(url.make_relative(base, true));
    // An absolute path would replace the base's path when resolved, and the way back would be
    // lost.
    EXPECT_FALSE(url.is_path_absolute()) << url.path_;
    url_t back{ url.to_string() };
    back.resolve(base);
    EXPECT_EQ(back, original) << url.to_string();
  }

  url_t url("http://h/media//a.mp4");
  ASSERT_TRUE(url.make_relative(url_t("http://h/media/"), false));
  // Below "/media/" the rest is "/a.mp4", which begins with an empty segment and would read as
  // absolute. The leading "./" keeps it relative and folds away again in resolve.
  EXPECT_EQ(url.to_string(), ".//a.mp4");
}

TEST(create_url_from_path, table)
{
  struct row_t
  {
    char const* path;
    bool file_url;
    char const* url_path;
    char const* printed;
  };
  // The path is taken as plain text and not decoded, so '%' stays a character and prints as "%25".
  // Unlike in resolve, leading ".." of a relative path are kept: in "a/../../b/./c" the "a"
  // cancels one and "../b/c" remains. A trailing slash is dropped, which leaves an empty path for
  // "/", and a backslash is no separator.
  row_t const rows[] = {
    { "/var/media/a.mp4", true, "/var/media/a.mp4", "file:///var/media/a.mp4" },
    { "c:/media/./x/../a.mp4", true, "/c:/media/a.mp4", "file:///c:/media/a.mp4" },
    { "media/a.mp4", false, "media/a.mp4", "media/a.mp4" },
    { "../../a.mp4", false, "../../a.mp4", "../../a.mp4" },
    { "a/../../b/./c", false, "../b/c", "../b/c" },
    { "dir/", false, "dir", "dir" },
    { "/", true, "", "file://" },
    { "/var/a b+c%.mp4", true, "/var/a b+c%.mp4", "file:///var/a%20b+c%25.mp4" },
    { "dir\\a.mp4", false, "dir\\a.mp4", "dir%5Ca.mp4" },
    { "c:/", true, "/c:", "file:///c:" },
    { "//server/share", true, "//server/share", "file:////server/share" },
    // ".." stops at the root, so an absolute path stays absolute.
    { "/../etc/passwd", true, "/etc/passwd", "file:///etc/passwd" },
    { "/a/../../b", true, "/b", "file:///b" },
    { "/..", true, "", "file://" },
    { "c:/../x", true, "/c:/x", "file:///c:/x" },
    // A relative path whose folding leaves an empty first segment stays
    // relative, behind a dot.
    { "a/..//b", false, ".//b", ".//b" },
    { ".///", false, ".//", ".//" },
    { "./..///x", false, "..///x", "..///x" },
    { "a/..///b", false, ".///b", ".///b" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.path);
    url_t const url = trov::create_url_from_path(row.path);
    // An absolute path or a drive path gets the scheme and an empty but defined authority
    // together, so one column answers for all three checks.
    EXPECT_EQ(url.is_file(), row.file_url);
    EXPECT_EQ(url.scheme_defined_, row.file_url);
    EXPECT_EQ(url.authority_defined_, row.file_url);
    EXPECT_EQ(url.authority_, "");
    EXPECT_EQ(url.path_, row.url_path);
    EXPECT_TRUE(url.args_.empty());
    EXPECT_EQ(url.to_string(), row.printed);
    EXPECT_EQ(url_t(url.to_string()), url);
  }
}

TEST(create_url_from_path, query_arguments)
{
  // The text behind '?' is split and decoded like a URL query, with '+' read as a blank, while the
  // path before it stays undecoded.
  url_t const url = trov::create_url_from_path("a.mp4?x=1&y=a+b%21");
  EXPECT_FALSE(url.scheme_defined_);
  EXPECT_EQ(url.path_, "a.mp4");
  EXPECT_EQ(url.args_, (url_args_t{ { "x", "1" }, { "y", "a b!" } }));

  url_t const args_only = trov::create_url_from_path("?x=1");
  EXPECT_EQ(args_only.path_, "");
  EXPECT_FALSE(args_only.scheme_defined_);
  EXPECT_EQ(args_only.args_, (url_args_t{ { "x", "1" } }));

  EXPECT_EQ(trov::create_url_from_path("/var/a.mp4?t=1").to_string(),
            "file:///var/a.mp4?t=1");

  EXPECT_EQ(failure_text([] { trov::create_url_from_path("a.mp4?x=%4"); }, TROV_415),
            "Invalid escape sequence");
}

TEST(create_url_from_path, refuses_urls)
{
  char const* const urls[] = { "http://h/a.mp4", "file:///a.mp4", "data:,x", "stdin:" };
  for(char const* text : urls)
  {
    SCOPED_TRACE(text);
    // The message quotes the checked condition and ends with the function name, so renaming the
    // parameter or the function breaks this test. What stands between the two is not compared.
    std::string const message = failure_text(
      [&] { trov::create_url_from_path(text); }, TROV_500);
    EXPECT_TRUE(starts_with(message, "precondition failed '!is_url(path.c_str())' in "))
      << message;
    EXPECT_TRUE(ends_with(message, " (trov::create_url_from_path)")) << message;
  }
}

TEST(create_path_from_url, table)
{
  struct row_t { char const* url; char const* path; };
  // The slash in front of a drive is removed only when another '/' follows the colon:
  // "/c:/media/a.mp4" becomes "c:/media/a.mp4", but "/c:" stays as it is. The path is used
  // decoded, so "%3F" is a real '?' in the file name.
  row_t const rows[] = {
    { "file:///c:/media/a.mp4", "c:/media/a.mp4" },
    { "file:///var/a.mp4", "/var/a.mp4" },
    { "file:///var/a%20b%3F.mp4", "/var/a b?.mp4" },
    { "stdout:", "" },
    { "media/a.mp4", "media/a.mp4" },
    { "file:///c:", "/c:" },
  };
  for(auto const& row : rows)
    EXPECT_EQ(trov::create_path_from_url(url_t(row.url)), row.path) << row.url;

  EXPECT_EQ(trov::create_path_from_url(trov::create_url_from_path("../../a.mp4")),
            "../../a.mp4");
  EXPECT_EQ(trov::create_path_from_url(trov::create_url_from_path("c:/x/a.mp4")),
            "c:/x/a.mp4");
}

// The path "/c:/x" looks like a drive path, and such a path is accepted from a file URL only. It
// counts as a caller's mistake (TROV_500), unlike the NUL byte below, which is reported as bad
// input (TROV_400).
TEST(create_path_from_url, drive_path_needs_a_file_url)
{
  std::string const message = failure_text(
    [] { trov::create_path_from_url(url_t("http://h/c:/x")); }, TROV_500);
  EXPECT_TRUE(starts_with(message, "precondition failed 'url.scheme_ == \"file\"' in "))
    << message;
  EXPECT_TRUE(ends_with(message, " (trov::create_path_from_url)")) << message;
}

TEST(create_path_from_url, refuses_a_nul_byte)
{
  // The file system would stop at the NUL and open a.ism instead.
  char const* const urls[] = { "file:///var/media/a.ism%00.mp4", "a%00", "file:///c:/%00" };
  for(char const* text : urls)
  {
    SCOPED_TRACE(text);
    EXPECT_EQ(failure_text([&] { trov::create_path_from_url(url_t(text)); }, TROV_400),
              "create_path_from_url: NUL byte in path");
  }
  // The URL itself is fine (data URLs carry any byte).
  EXPECT_EQ(url_t("file:///var/media/a.ism%00.mp4").to_string(),
            "file:///var/media/a.ism%00.mp4");
}

TEST(create_url_from_string, urls_and_paths)
{
  struct row_t { char const* text; char const* scheme; char const* printed; };
  // The URL prefixes of is_url decide how a text is read; anything else is a path. "a:b.mp4" shows
  // the difference: the url_t constructor would take "a" as a scheme, here it is a file name and
  // prints behind "./".
  row_t const rows[] = {
    { "data:,abc", "data", "data:,abc" },
    { "stdin:", "stdin", "stdin:" },
    { "stdout:", "stdout", "stdout:" },
    { "http://h/a.mp4?x=1", "http", "http://h/a.mp4?x=1" },
    { "c:/media/a.mp4", "file", "file:///c:/media/a.mp4" },
    { "/var/./a.mp4", "file", "file:///var/a.mp4" },
    { "media/a.mp4", "", "media/a.mp4" },
    // Scheme prefixes are case-sensitive here: this is a relative path.
    { "HTTP://h/a.mp4", "", "./HTTP://h/a.mp4" },
    { "a:b.mp4", "", "./a:b.mp4" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.text);
    url_t const url = trov::create_url_from_string(row.text);
    EXPECT_EQ(url.scheme_, row.scheme);
    EXPECT_EQ(url.to_string(), row.printed);
  }
}

} // namespace

// Dots count only when they fill the segment between slashes or the ends of the text, so "a..b/c"
// and "..." hold no parent segment. A ".." counts even where folding would cancel it, as in
// "/a/../b".
TEST(has_parent_segment, only_whole_dot_dot_segments_count)
{
  struct
  {
    char const* path;
    bool parent;
  } const cases[] = {
    {"..", true},          {"../a", true},     {"a/..", true},  {"/a/../b", true},
    {"a/../", true},       {"a..b/c", false},  {"...", false},  {"a/.../b", false},
    {"./a/./b", false},    {"", false},        {"/", false},    {"..a/b..", false},
  };
  for(auto const& c : cases)
    EXPECT_EQ(trov::has_parent_segment(c.path), c.parent) << c.path;
}
