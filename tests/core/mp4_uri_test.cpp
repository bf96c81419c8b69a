/*
 * Checks how a text is split into the fields of a url_t, how the fields are printed, and how URLs
 * are compared, together with the query and percent-coding functions beneath. Parsing decodes the
 * path and the arguments and leaves authority and fragment raw; printing encodes again and adds
 * guards where the plain text would be read differently. Many tests therefore go in a circle, from
 * text to fields to text and back to fields. Errors are checked by code and message, and a failed
 * parse or decode must leave its target unchanged.
 */
#include "core/mp4_uri.h"

#include "core/mp4_exception.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

namespace {

using trov::url_args_t;
using trov::url_t;

using trov_test::ends_with;
using trov_test::failure_text;
using trov_test::starts_with;

TEST(url_parse, full_url_with_port_query_and_fragment)
{
  // The printed text is equivalent but not identical: the scheme turns to lower case while the
  // host keeps its case, and the '+' of the query is decoded to a blank that prints as "%20".
  url_t const url("HTTP://Host:8080/a%20b/c.ism?x=1&y&z=a+b#t=10");
  EXPECT_EQ(url.scheme_, "http");
  EXPECT_TRUE(url.scheme_defined_);
  EXPECT_EQ(url.authority_, "Host:8080");
  EXPECT_TRUE(url.authority_defined_);
  EXPECT_EQ(url.path_, "/a b/c.ism");
  EXPECT_EQ(url.args_, (url_args_t{ { "x", "1" }, { "y", "" }, { "z", "a b" } }));
  EXPECT_EQ(url.fragment_, "t=10");
  EXPECT_TRUE(url.is_http());
  EXPECT_EQ(url.to_string(), "http://Host:8080/a%20b/c.ism?x=1&y&z=a%20b#t=10");
  EXPECT_EQ(url.get_query(), "x=1&y&z=a%20b");
  // string_length must agree with the printed size exactly, escapes included; here the blanks
  // count three characters each.
  EXPECT_EQ(url.string_length(), url.to_string().size());
}

TEST(url_parse, parts_table)
{
  struct row_t
  {
    char const* text;
    bool scheme_defined;
    char const* scheme;
    bool authority_defined;
    char const* authority;
    char const* path;
    char const* fragment;
    char const* printed;
  };
  // A ':' makes a scheme only before the first '/', so "b/c:d" is a path. Trailing white space is
  // cut, leading white space is kept. The fragment starts at the first '#' and takes the rest, and
  // an empty one is not remembered. "/x%2Fy" prints as "/x/y", since the decoded path no longer
  // knows which slash was escaped.
  row_t const rows[] = {
    { "c:media", true, "c", false, "", "media", "", "c:media" },
    { "a:b/c", true, "a", false, "", "b/c", "", "a:b/c" },
    { "b/c:d", false, "", false, "", "b/c:d", "", "b/c:d" },
    { "file:///var/media/a.mp4", true, "file", true, "", "/var/media/a.mp4", "",
      "file:///var/media/a.mp4" },
    { "//host/p", false, "", true, "host", "/p", "", "//host/p" },
    { ":x", true, "", false, "", "x", "", ":x" },
    { "http://h/p \r\n", true, "http", true, "h", "/p", "", "http://h/p" },
    { "http://h/p\t", true, "http", true, "h", "/p", "", "http://h/p" },
    { "  http://h/p", false, "", false, "", "  http://h/p", "",
      "./%20%20http://h/p" },
    { "http://h/p#", true, "http", true, "h", "/p", "", "http://h/p" },
    { "http://h/p#a#b?c", true, "http", true, "h", "/p", "a#b?c",
      "http://h/p#a#b?c" },
    { "http://h", true, "http", true, "h", "", "", "http://h" },
    { "http://h?a=1", true, "http", true, "h", "", "", "http://h?a=1" },
    { "http:", true, "http", false, "", "", "", "http:" },
    { "http:/", true, "http", false, "", "/", "", "http:/" },
    { "http://", true, "http", true, "", "", "", "http://" },
    { "//", false, "", true, "", "", "", "//" },
    { "Data:,a+b%20c", true, "data", false, "", ",a+b c", "", "data:,a+b%20c" },
    { "stdin:", true, "stdin", false, "", "", "", "stdin:" },
    { "a//b/", false, "", false, "", "a//b/", "", "a//b/" },
    { "/x%2Fy", false, "", false, "", "/x/y", "", "/x/y" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.text);
    url_t const url(row.text);
    EXPECT_EQ(url.scheme_defined_, row.scheme_defined);
    EXPECT_EQ(url.scheme_, row.scheme);
    EXPECT_EQ(url.authority_defined_, row.authority_defined);
    EXPECT_EQ(url.authority_, row.authority);
    EXPECT_EQ(url.path_, row.path);
    EXPECT_EQ(url.fragment_, row.fragment);
    EXPECT_EQ(url.to_string(), row.printed);
  }
}

TEST(url_parse, leading_white_space_makes_no_scheme)
{
  url_t const url("  http://h/p");
  EXPECT_FALSE(url.scheme_defined_);
  EXPECT_FALSE(url.is_http());
  EXPECT_FALSE(url.is_https());
  EXPECT_FALSE(url.is_file());
  // White space at the end is cut before the parts are split, so it does not reach the path.
  EXPECT_EQ(url_t("http://h/p \r\n"), url_t("http://h/p"));
}

// A scheme is a letter followed by letters, digits, '+', '-' and '.'. Any
// other text before the first ':' starts a relative path, which prints with
// "./" in front so that it reads back as the same path, never as a scheme.
TEST(url_parse, only_scheme_text_makes_a_scheme)
{
  struct row_t
  {
    char const* text;
    char const* scheme; // null: no scheme
    char const* path;
    char const* printed;
  };
  // The scheme is judged on the raw text, before decoding: "%41:.//" starts with '%', so it is a
  // path, although it decodes to "A:.//". A valid scheme is put in lower case, as "Z1" shows.
  row_t const rows[] = {
    { "x:.//", "x", ".//", "x:.//" },
    { "a+b-c.d9:p", "a+b-c.d9", "p", "a+b-c.d9:p" },
    { "Z1:p", "z1", "p", "z1:p" },
    { "1a:p", nullptr, "1a:p", "./1a:p" },
    { "+a:p", nullptr, "+a:p", "./+a:p" },
    { "a_b:p", nullptr, "a_b:p", "./a_b:p" },
    { "a b:p", nullptr, "a b:p", "./a%20b:p" },
    { "%41:.//", nullptr, "A:.//", "./A:.//" },
    { "\xff:p", nullptr, "\xff:p", "./%FF:p" },
    { "\xff\xfe:\x80", nullptr, "\xff\xfe:\x80", "./%FF%FE:%80" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.text);
    url_t const url(row.text);
    EXPECT_EQ(url.scheme_defined_, row.scheme != nullptr);
    // A null scheme must be replaced here, because comparing a std::string with a null pointer is
    // undefined.
    EXPECT_EQ(url.scheme_, row.scheme != nullptr ? row.scheme : "");
    EXPECT_EQ(url.path_, row.path);
    EXPECT_EQ(url.to_string(), row.printed);
    // The printed text keeps the scheme, or the lack of one.
    url_t const back(url.to_string());
    EXPECT_EQ(back.scheme_defined_, url.scheme_defined_);
    EXPECT_EQ(back.scheme_, url.scheme_);
  }

  // Not a scheme, so the text is a path, and its broken escape is refused
  // when read rather than printed as a text that cannot be read back.
  for(char const* text : { "%:.//", "%:", "a%:b", "%zz:x" })
  {
    SCOPED_TRACE(text);
    EXPECT_EQ(failure_text([&] { url_t url{ std::string(text) }; }, TROV_415),
              "Invalid escape sequence");
  }
}

TEST(url_parse, drive_path_is_refused_by_the_constructor)
{
  std::string const text = failure_text(
    [] { url_t url("c:/media/movie.ism"); }, TROV_500);
  // The message quotes the condition as written in the constructor, so changing that expression
  // means changing this test. The condition looks only at the second and third characters and at a
  // size above 2, which is why "c:" below is still a scheme.
  EXPECT_TRUE(starts_with(text, "precondition failed "
                                "'!(url.size() > 2 && url[1] == ':' && url[2] == '/')' in "))
    << text;
  EXPECT_TRUE(ends_with(text, " (trov::url_t::url_t)")) << text;

  // parse itself takes it as a path.
  url_t url;
  // Code that has to accept drive paths calls parse on an empty url_t, which takes the whole text
  // as a relative path.
  url.parse("c:/media/movie.ism");
  EXPECT_FALSE(url.scheme_defined_);
  EXPECT_EQ(url.scheme_, "");
  EXPECT_EQ(url.path_, "c:/media/movie.ism");
  // Two characters are not a drive path yet.
  EXPECT_EQ(url_t("c:").scheme_, "c");
}

TEST(url_parse, parse_sets_only_the_parts_the_text_has)
{
  // parse writes over the object without clearing it first: "?b=2" replaces the arguments but
  // keeps the scheme, host, path and the old fragment. To read an independent URL, start from a
  // fresh url_t.
  url_t url("http://h/p?a=1#f");
  url.parse("?b=2");
  EXPECT_EQ(url.to_string(), "http://h/p?b=2#f");
  url.parse("#g");
  EXPECT_EQ(url.to_string(), "http://h/p?b=2#g");
}

TEST(url_parse, failed_parse_leaves_the_url_unchanged)
{
  url_t url("http://h/p?a=1");
  url_t const before = url;
  // Scheme and authority of this text are fine and only the path fails. Nothing of "https" or "g"
  // may show up in the object, so the parts are stored after all of them have been read.
  failure_text([&] { url.parse("https://g/%zz"); }, TROV_415);
  EXPECT_EQ(url, before);
  EXPECT_EQ(url.to_string(), "http://h/p?a=1");
}

TEST(url_parse, empty_text_gives_the_empty_url)
{
  // The braces keep this from being read as the declaration of a function.
  url_t const url{ std::string() };
  EXPECT_TRUE(url.empty());
  EXPECT_FALSE(url.scheme_defined_);
  EXPECT_FALSE(url.authority_defined_);
  EXPECT_EQ(url, url_t());
  EXPECT_EQ(url.to_string(), "");
  // empty() does not look at the flags.
  url_t const flags_only("://");
  // "://" sets both flags with empty texts. Since empty() ignores the flags, such a URL is empty
  // and yet not equal to url_t().
  EXPECT_TRUE(flags_only.scheme_defined_);
  EXPECT_TRUE(flags_only.authority_defined_);
  EXPECT_TRUE(flags_only.empty());
  EXPECT_FALSE(url_t("#f").empty());
  EXPECT_FALSE(url_t("?a").empty());
}

// The fields are set directly, because some of these states do not come out of parse, such as a
// scheme "x" with the path "a:b/c" next to the same path without a scheme.
TEST(url_print, path_special_cases)
{
  struct row_t
  {
    bool scheme_defined;
    char const* scheme;
    char const* path;
    char const* printed;
  };
  // A first segment with a ':' behind a leading '/' is treated as a drive, and its blanks stay
  // raw: "/x y:z/p q" encodes only the second blank. In "/c:\dir\a b" the backslashes separate
  // nothing, so the whole path is that first segment. In "/x y/p:q" the ':' comes too late and the
  // blank is encoded.
  row_t const rows[] = {
    // A relative path that would read back as a scheme.
    { false, "", "a:b/c", "./a:b/c" },
    { true, "x", "a:b/c", "x:a:b/c" },
    // The first segment of an absolute path holding a ':' is unencoded.
    { false, "", "/x y:z/p q", "/x y:z/p%20q" },
    { false, "", "/c:\\dir\\a b", "/c:\\dir\\a b" },
    { true, "file", "/c:/media/a b.mp4", "file:/c:/media/a%20b.mp4" },
    { false, "", "/x y/p:q", "/x%20y/p:q" },
    // Empty segments and a trailing '/' are kept.
    { false, "", "a//b/", "a//b/" },
    { false, "", "/", "/" },
    // Without an authority, a leading "//" would read back as one.
    { false, "", "//", "/.//" },
    { false, "", "//a/b", "/.//a/b" },
    { true, "xy", "//a", "xy:/.//a" },
    // Every byte of the path set is encoded, others are not.
    { false, "", "/x/-._~()*+,;=:@!$&'", "/x/-._~()*+,;=:@%21%24%26%27" },
    { false, "", "/\"#%<>?[\\]^`{|}", "/%22%23%25%3C%3E%3F%5B%5C%5D%5E%60%7B%7C%7D" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.path);
    url_t url;
    url.scheme_defined_ = row.scheme_defined;
    url.scheme_ = row.scheme;
    url.path_ = row.path;
    EXPECT_EQ(url.to_string(), row.printed);
  }

  url_t binary;
  // The length is given because the text holds a NUL byte. With it, the bytes behind the NUL take
  // part in the test too.
  binary.path_ = std::string("/a\0b\x7f\x80\xff", 7);
  EXPECT_EQ(binary.to_string(), "/a%00b%7F%80%FF");
  EXPECT_EQ(url_t(binary.to_string()), binary);
}

TEST(url_print, path_reads_back_as_a_path)
{
  // Neither a first segment holding ':' nor a leading "//" may read back as
  // a scheme or an authority; a dot segment in front keeps them a path.
  struct row_t { char const* path; char const* back; };
  // The path read back differs from the one printed by the dot segment, because parse does not
  // fold. Only resolve would remove it where it is not needed.
  row_t const rows[] = {
    { "a:b/c", "./a:b/c" },
    { "//h/a", "/.//h/a" },
    { "//", "/.//" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.path);
    url_t url;
    url.path_ = row.path;
    url_t const back(url.to_string());
    EXPECT_FALSE(back.scheme_defined_);
    EXPECT_FALSE(back.authority_defined_);
    EXPECT_EQ(back.path_, row.back);
  }

  // Behind an authority, "//" is printed as it is.
  url_t url;
  url.authority_defined_ = true;
  url.path_ = "//h/a";
  // Two slashes introduce the empty authority and two belong to the path, so the text is not
  // ambiguous and needs no dot segment.
  EXPECT_EQ(url.to_string(), "////h/a");
  EXPECT_EQ(url_t(url.to_string()), url);
}

TEST(url_print, trailing_blanks_survive_reading_back)
{
  // Reading trims trailing blanks; the parts that can end in one (a raw
  // authority, an unencoded drive segment) get an empty fragment after it.
  struct row_t
  {
    char const* text;
    char const* printed;
  };
  // In "//h ?" the host is "h " and the query is empty. Printed plainly the text would end in the
  // blank, which reading cuts, so "#" is put behind it; an empty fragment is not stored, so the
  // URL stays equal. No mark is needed where a query or a fragment follows, or where the last
  // blank is encoded, as in "/c:%20/a%20".
  row_t const rows[] = {
    { "//h ?", "//h #" },
    { "http://h\t#", "http://h\t#" },
    { "/c:%20", "/c: #" },
    { "/c:%20?a", "/c: ?a" },
    { "/c:%20#f", "/c: #f" },
    { "/c:%20/a%20", "/c: /a%20" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.text);
    url_t const url(row.text);
    EXPECT_EQ(url.to_string(), row.printed);
    EXPECT_EQ(url_t(url.to_string()), url);
  }
  EXPECT_EQ(url_t("//h ?").authority_, "h ");
}

TEST(url_print, unencoded_drive_segment_still_reads_back_as_itself)
{
  // The unencoded first segment keeps the bytes that would start a query,
  // a fragment or an escape encoded, and never prints a raw NUL.
  struct row_t { char const* path; std::size_t size; char const* printed; };
  row_t const rows[] = {
    { "/c:?x=1", 7, "/c:%3Fx=1" },
    { "/c:#f", 5, "/c:%23f" },
    { "/c:%41", 6, "/c:%2541" },
    { "/c:\0/a", 6, "/c:%00/a" },
    { "/c:\r\n/a", 7, "/c:%0D%0A/a" },
  };
  for(auto const& row : rows)
  {
    url_t url;
    url.path_.assign(row.path, row.size);
    SCOPED_TRACE(row.printed);
    // A blank may stay raw in this segment, but CR, LF and NUL may not, nor may '?', '#' and '%'.
    // Left raw, the '?' of "/c:?x=1" would start a query when read back.
    EXPECT_EQ(url.to_string(), row.printed);
    url_t const back(url.to_string());
    EXPECT_EQ(back, url);
  }
  // Two different URLs never print the same text.
  url_t with_query_in_path;
  with_query_in_path.path_ = "/c:?x";
  url_t with_query;
  with_query.path_ = "/c:";
  with_query.args_ = { { "x", "" } };
  // Without the escape both URLs would print as "/c:?x": one has the '?' in its path, the other
  // has the path "/c:" and an argument named "x".
  EXPECT_NE(with_query_in_path.to_string(), with_query.to_string());
}

TEST(url_query, argument_table)
{
  struct row_t
  {
    char const* text;
    url_args_t args;
    char const* printed;
  };
  // An empty piece between two '&' is a pair of its own, but a single '&' at the end adds none:
  // "a=1&" has one pair and "a&&" has two. That is why a last empty pair prints as "=", since
  // "?a&" would lose it. An empty value prints without its '=', and blanks before a name are
  // skipped.
  row_t const rows[] = {
    { "?a=b=c", { { "a", "b=c" } }, "?a=b=c" },
    { "?=v", { { "", "v" } }, "?=v" },
    { "?", {}, "" },
    { "?a=1&&b=2", { { "a", "1" }, { "", "" }, { "b", "2" } }, "?a=1&&b=2" },
    { "?a=1&", { { "a", "1" } }, "?a=1" },
    { "? a=1&  b=2", { { "a", "1" }, { "b", "2" } }, "?a=1&b=2" },
    { "?a=&b", { { "a", "" }, { "b", "" } }, "?a&b" },
    { "?a=1&a=2", { { "a", "1" }, { "a", "2" } }, "?a=1&a=2" },
    // The query text after '?' goes to parse_query_args, which skips one
    // more leading '?'.
    { "??a", { { "a", "" } }, "?a" },
    // A name's '=' is encoded; a value's needs not be.
    { "?n%3D=v%26w", { { "n=", "v&w" } }, "?n%3D=v%26w" },
    { "?n=v=w", { { "n", "v=w" } }, "?n=v=w" },
    // A last pair without name and value keeps its '='.
    { "?&", { { "", "" } }, "?=" },
    { "?=", { { "", "" } }, "?=" },
    { "?a&&", { { "a", "" }, { "", "" } }, "?a&=" },
    { "?p=/x:y@z", { { "p", "/x:y@z" } }, "?p=/x:y@z" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.text);
    url_t const url(row.text);
    EXPECT_EQ(url.args_, row.args);
    EXPECT_EQ(url.to_string(), row.printed);
    // Only the arguments are compared after the second reading, because the printed text is
    // allowed to differ from the row's text.
    EXPECT_EQ(url_t(url.to_string()).args_, row.args);
  }
}

TEST(url_query, reserved_bytes_survive_printing_and_reparsing)
{
  char const* const texts[] = { "a&b", "a+b", "a;b", "a#b", "a?b", "a%b",
                                "a b", "\x01\x7f\xff" };
  for(char const* text : texts)
  {
    SCOPED_TRACE(text);
    url_t url("http://h/p");
    // Each text is used as a name and as a value, since the two are not printed by quite the same
    // rule.
    url.args_ = { { text, text }, { "k", text } };
    url_t const back(url.to_string());
    EXPECT_EQ(back.args_, url.args_);
  }

  // A name holding '=' is encoded, or it would split when read back.
  url_t url("http://h/p");
  url.args_ = { { "a=b", "c=d" }, { "", "" } };
  // In the name the '=' must be escaped, because the first '=' splits a pair; in the value "c=d"
  // it can stay. get_query returns the text without the leading '?'.
  EXPECT_EQ(url.get_query(), "a%3Db=c=d&=");
  EXPECT_EQ(url_t(url.to_string()).args_, url.args_);
}

TEST(url_query, parse_query_args_with_other_separator)
{
  std::string const text = "a=1, b=x+y,c=%41";
  // Takes a pointer range, so the text needs no terminator. Apart from the separator the rules are
  // those of a URL query: the blank before "b" is skipped, '+' becomes a blank and "%41" becomes
  // 'A'.
  url_args_t const args = trov::parse_query_args(
    text.data(), text.data() + text.size(), ',');
  EXPECT_EQ(args, (url_args_t{ { "a", "1" }, { "b", "x y" }, { "c", "A" } }));
  EXPECT_TRUE(trov::parse_query_args(text.data(), text.data(), ',').empty());
}

// Removes and returns the first match only, so a repeated name needs one call per value. The order
// of the others is kept and names are compared with case. An absent name gives nullopt and leaves
// the list alone, whereas a name with an empty value gives an empty string and is removed.
TEST(url_query, extract_query_arg)
{
  url_args_t args = { { "a", "1" }, { "b", "2" }, { "a", "3" } };
  EXPECT_EQ(trov::extract_query_arg(args, "a"), std::optional<std::string>("1"));
  EXPECT_EQ(args, (url_args_t{ { "b", "2" }, { "a", "3" } }));
  EXPECT_EQ(trov::extract_query_arg(args, "A"), std::nullopt);
  EXPECT_EQ(args.size(), 2u);
  EXPECT_EQ(trov::extract_query_arg(args, "a"), std::optional<std::string>("3"));
  EXPECT_EQ(args, (url_args_t{ { "b", "2" } }));

  url_args_t empty_value = { { "x", "" } };
  EXPECT_EQ(trov::extract_query_arg(empty_value, "x"),
            std::optional<std::string>(""));
  EXPECT_TRUE(empty_value.empty());
}

// The second argument decides whether '+' means a blank, as it does in a query but not in a path.
// It applies to a '+' in the text only: with true, "a+b%2B" gives "a b+", so the escaped plus
// survives.
TEST(percent_coding, decode)
{
  std::string text = "%41%6a";
  trov::percent_decode(text, false);
  EXPECT_EQ(text, "Aj");

  text = "a+b%2B%2b";
  trov::percent_decode(text, false);
  EXPECT_EQ(text, "a+b++");
  text = "a+b%2B";
  trov::percent_decode(text, true);
  EXPECT_EQ(text, "a b+");

  text = "%00%fF";
  trov::percent_decode(text, false);
  // Compared with an explicit length, as the decoded text begins with a NUL byte.
  EXPECT_EQ(text, std::string("\0\xff", 2));
}

TEST(percent_coding, invalid_escapes_fail_everywhere)
{
  // The list covers an escape cut off at the end, a wrong first or second digit, and a '%'
  // straight after another. In "%41%" a valid escape comes first, which shows whether decoding
  // stops halfway.
  char const* const bad[] = { "%4", "%G1", "%", "a%", "%1G", "%%41", "%41%" };
  for(char const* escape : bad)
  {
    SCOPED_TRACE(escape);
    std::string text = escape;
    EXPECT_EQ(failure_text([&] { trov::percent_decode(text, true); }, TROV_415),
              "Invalid escape sequence");
    // percent_decode works in place, so a failure must be found before the caller's text is
    // changed.
    EXPECT_EQ(text, escape); // left whole

    // The same broken escape is tried in a path, in a value, in a name and in a direct call of
    // parse_query_args; all must give the same code and message.
    std::string const in_path = std::string("http://h/") + escape;
    EXPECT_EQ(failure_text([&] { url_t url(in_path); }, TROV_415),
              "Invalid escape sequence");
    std::string const in_query = std::string("http://h/p?a=") + escape;
    EXPECT_EQ(failure_text([&] { url_t url(in_query); }, TROV_415),
              "Invalid escape sequence");
    std::string const in_name = std::string("?") + escape + "=1";
    EXPECT_EQ(failure_text([&] { url_t url(in_name); }, TROV_415),
              "Invalid escape sequence");
    std::string const arg = std::string("x=") + escape;
    EXPECT_EQ(failure_text([&] {
                trov::parse_query_args(arg.data(), arg.data() + arg.size(), '&');
              }, TROV_415),
              "Invalid escape sequence");
  }
  // Neither the authority nor the fragment is decoded.
  url_t const url("http://h%zz/p#%zz");
  EXPECT_EQ(url.authority_, "h%zz");
  EXPECT_EQ(url.fragment_, "%zz");
}

TEST(percent_coding, byte_set_layout)
{
  // Byte b is bit 7 - (b % 8) of element b / 8.
  trov::url_byte_set_t const& path = trov::url_path_reserved;
  trov::url_byte_set_t const& query = trov::url_query_reserved;
  for(int i = 0; i != 4; ++i)
  {
    // The first four elements are the bytes below 0x20, so control characters are encoded in both
    // sets.
    EXPECT_EQ(path[i], 0xFF);
    EXPECT_EQ(query[i], 0xFF);
  }
  EXPECT_EQ(path[4], 0xFF);  // space ! " # $ % & '
  EXPECT_EQ(path[5], 0x01);  // '/'
  EXPECT_EQ(path[7], 0x0B);  // < > ?
  EXPECT_EQ(query[4], 0x96); // space # % &
  EXPECT_EQ(query[5], 0x10); // +
  EXPECT_EQ(query[7], 0x11); // ; ?
  EXPECT_EQ(path[15], 0x1D); // { | } 0x7F
  EXPECT_EQ(query[15], 0x01); // 0x7F
  for(int i = 16; i != 32; ++i)
  {
    EXPECT_EQ(path[i], 0xFF);
    EXPECT_EQ(query[i], 0xFF);
  }

  // The printable bytes each set leaves as they are.
  std::string const path_kept =
    "()*+,-.0123456789:;=@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~";
  std::string query_kept;
  // Builds the query's list by exclusion, from the printable bytes 0x21 to 0x7E without the six
  // reserved ones.
  for(int c = 0x21; c != 0x7F; ++c)
  {
    if(std::string("#%&+;?").find(static_cast<char>(c)) == std::string::npos)
      query_kept += static_cast<char>(c);
  }
  for(int c = 0; c != 256; ++c)
  {
    auto const byte = static_cast<unsigned char>(c);
    bool const in_path_kept = c != 0 && path_kept.find(static_cast<char>(c)) != std::string::npos;
    bool const in_query_kept = c != 0 && query_kept.find(static_cast<char>(c)) != std::string::npos;
    // A byte in the set is one that must be encoded, hence the negation. This loop visits all 256
    // values and so also covers the elements not compared one by one above.
    EXPECT_EQ(trov::url_byte_set_contains(path, byte), !in_path_kept) << c;
    EXPECT_EQ(trov::url_byte_set_contains(query, byte), !in_query_kept) << c;
  }
}

TEST(percent_coding, encode)
{
  std::string const text = "a b/\xff";
  char const* first = text.data();
  char const* last = first + text.size();
  // 'a' and 'b' take one character each, and the blank, the '/' and 0xFF take three each: 2 + 9 =
  // 11. The query set leaves '/' as it is, so its text is two shorter.
  EXPECT_EQ(trov::percent_encoded_size(first, last, trov::url_path_reserved), 11u);
  EXPECT_EQ(trov::percent_encode(first, last, trov::url_path_reserved),
            "a%20b%2F%FF");
  EXPECT_EQ(trov::percent_encode(first, last, trov::url_query_reserved),
            "a%20b/%FF");

  char buffer[16] = {};
  // Writes into memory of the caller, who must provide at least percent_encoded_size characters;
  // 16 is enough for these 11. The returned pointer is the end of the text, and the check relies
  // on it rather than on a terminator.
  char* end = trov::percent_encode_into(first, last, buffer, trov::url_path_reserved);
  EXPECT_EQ(std::string(buffer, end), "a%20b%2F%FF");

  std::string const plain = "abc-_.~";
  EXPECT_EQ(trov::percent_encode(plain.data(), plain.data() + plain.size(),
                                 trov::url_path_reserved), plain);
  EXPECT_EQ(trov::percent_encode(first, first, trov::url_path_reserved), "");
}

TEST(url_compare, ordering)
{
  // They differ in authority_defined_ only.
  EXPECT_NE(url_t("file:///x"), url_t("file:/x"));
  EXPECT_LT(url_t("file:/x"), url_t("file:///x"));
  EXPECT_EQ(url_t("HTTP://h/p"), url_t("http://h/p"));

  url_t const empty;
  // ":" has only its flag to set it apart from the empty URL, so this entry shows that
  // scheme_defined_ takes part in the order.
  char const* const with_scheme[] = { "a:", ":", "data:,", "http://a", "z:z" };
  for(char const* text : with_scheme)
  {
    EXPECT_LT(empty, url_t(text)) << text;
    EXPECT_GT(url_t(text).compare(empty), 0) << text;
  }

  // Field by field, the first difference decides; a proper prefix first.
  char const* const ascending[] = {
    "",
    "/a",
    "//h/a",
    "ab:/b",
    "http:/a",
    "http://a/z",
    "http://b/a",
    "http://b/a?a",
    "http://b/a?a=1",
    "http://b/a?a=1&b",
    "http://b/a?b",
    "http://b/a?b#f",
    "http://b/a?b#g",
    "http://b/b",
    "http://b/\xff",
  };
  for(std::size_t i = 0; i + 1 < std::size(ascending); ++i)
  {
    url_t const lhs{ std::string(ascending[i]) };
    url_t const rhs{ std::string(ascending[i + 1]) };
    EXPECT_LT(lhs, rhs) << ascending[i] << " < " << ascending[i + 1];
    // Both directions are tested, as a std::set needs a strict order in which lhs < rhs and rhs <
    // lhs are never both true.
    EXPECT_FALSE(rhs < lhs) << ascending[i];
    EXPECT_LT(lhs.compare(rhs), 0);
    EXPECT_GT(rhs.compare(lhs), 0);
    EXPECT_EQ(lhs.compare(lhs), 0);
  }

  std::set<url_t> keys = { url_t("http://h/a"), url_t("http://h/a"),
                           url_t("http://h/a?x") };
  EXPECT_EQ(keys.size(), 2u);
}

TEST(url_predicates, schemes)
{
  EXPECT_TRUE(url_t("FILE:///x").is_file());
  EXPECT_TRUE(url_t("https://h").is_https());
  EXPECT_FALSE(url_t("https://h").is_http());
  EXPECT_TRUE(url_t("data:,x").is_data());
  EXPECT_TRUE(url_t("stdin:").is_stdin());
  EXPECT_TRUE(url_t("stdout:").is_stdout());
  EXPECT_FALSE(url_t("//h/x").is_file());

  EXPECT_TRUE(url_t("file:///x").is_path_absolute());
  EXPECT_TRUE(url_t("/x").is_path_absolute());
  EXPECT_FALSE(url_t("x/y").is_path_absolute());
  EXPECT_FALSE(url_t("http://h").is_path_absolute());
}

TEST(url_predicates, is_url)
{
  struct row_t { char const* text; bool url; };
  row_t const rows[] = {
    { "file:///x", true },  { "http://h", true },    { "https://h", true },
    { "stdin:", true },     { "stdout:", true },     { "data:,x", true },
    { "file:/x", false },   { "HTTP://h", false },   { "ftp://h", false },
    { "c:/x", false },      { "/var/a.mp4", false }, { "http:/x", false },
    { "", false },          { "stdin", false },      { " http://h", false },
  };
  for(auto const& row : rows)
  {
    EXPECT_EQ(trov::is_url(row.text), row.url) << row.text;
    EXPECT_EQ(trov::is_url(std::string(row.text)), row.url) << row.text;
  }
}

TEST(url_parse, malformed_texts_never_crash)
{
  // Any byte sequence parses; only a broken escape fails, with its code.
  std::string const texts[] = {
    "%",          "%%",           "::::",        "//",        "///",
    "?",          "#",            "?&&&",        "a?b#c?d#e", "http://[::1",
    "http://h:99999999999999/", ":/x",         "x://",      "/:",
    std::string("\0", 1),        std::string("http://h/\0?\0=\0#\0", 16),
    "\xff\xfe:\x80", "  ",        "\r\n",        "?=&=&=",    "a:%zz",
    "http://h/%e2%82%ac",        "../../..",    "%2e%2e/%2F",
  };
  for(std::string const& text : texts)
  {
    SCOPED_TRACE(text);
    try
    {
      url_t url;
      // parse is called instead of the constructor, whose drive path check would throw with
      // another code.
      url.parse(text);
      std::string const printed = url.to_string();
      EXPECT_EQ(printed.size(), url.string_length());
      url_t again;
      again.parse(printed);
    }
    catch(trov::exception const& e)
    {
      // A broken escape is the one accepted failure. An exception with another code fails here,
      // and one of another type leaves the test and fails it as well.
      EXPECT_EQ(e.get_result(), TROV_415);
      EXPECT_STREQ(e.what(), "Invalid escape sequence");
    }
  }
}

} // namespace
