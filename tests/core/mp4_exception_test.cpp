/*
 * Checks how result codes become names, statuses and exception texts, and how those texts are
 * shortened. Table tests look codes up, including codes outside the table, and the exception tests
 * then build on the same names. Two small functions in the namespace check raise real assertion
 * failures, so that the macros are tested together with the file, function and condition they
 * record. The last tests cover the helpers that copy a text into a fixed buffer or strip source
 * locations from it.
 */
#include "core/mp4_exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(result_table, names_and_statuses)
{
  struct row_t { trov_result code; char const* name; uint32_t status; };
  // The status cannot be worked out from the name, so each row states it. That of TROV_STOP
  // exceeds the range of a signed 32-bit integer and needs the unsigned type. The last two rows
  // lie just outside the table on either side and share one fallback name with status 500.
  row_t const rows[] = {
    { TROV_OK, "TROV_OK", 200 },
    { TROV_415, "TROV_415", 415 },
    { TROV_500, "TROV_500", 500 },
    { TROV_NOT_IMPLEMENTED, "TROV_NOT_IMPLEMENTED", 501 },
    { TROV_CONTENT_KEY_MUST_BE_128_BITS, "TROV_CONTENT_KEY_MUST_BE_128_BITS", 400 },
    { TROV_IO_FILENAME_TOO_LONG, "TROV_IO_FILENAME_TOO_LONG", 404 },
    { TROV_IO_PERMISSION_DENIED, "TROV_IO_PERMISSION_DENIED", 403 },
    { TROV_STD_EXCEPTION, "TROV_STD_EXCEPTION", 500 },
    { TROV_ISS_FRAGMENT_NOT_AVAILABLE, "TROV_ISS_FRAGMENT_NOT_AVAILABLE", 412 },
    { TROV_HDS_FRAGMENT_MISSING, "TROV_HDS_FRAGMENT_MISSING", 503 },
    { TROV_MPD_FRAGMENT_NOT_FOUND, "TROV_MPD_FRAGMENT_NOT_FOUND", 410 },
    { TROV_NOP, "TROV_NOP", 304 },
    { TROV_STOP, "TROV_STOP", 3735943886u },
    { TROV_API_CREATED, "TROV_API_CREATED", 201 },
    { TROV_API_METHOD_NOT_ALLOWED, "TROV_API_METHOD_NOT_ALLOWED", 405 },
    { TROV_API_UNSUPPORTED_MEDIA_TYPE, "TROV_API_UNSUPPORTED_MEDIA_TYPE", 415 },
    // A full disk is the server's condition, never a fault of the media.
    { TROV_IO_NO_SPACE_LEFT_ON_DEVICE, "TROV_IO_NO_SPACE_LEFT_ON_DEVICE", 507 },
    { TROV_504, "TROV_504", 504 },
    { static_cast<trov_result>(trov_result_count), "Invalid error code", 500 },
    { static_cast<trov_result>(-1), "Invalid error code", 500 },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(trov_result_to_string(row.code), row.name);
    EXPECT_EQ(trov_result_to_http_status(row.code), row.status);
  }
}

TEST(result_table, every_code_has_its_own_name)
{
  // Relies on the codes running from 0 to trov_result_count - 1 without gaps. A code without an
  // entry would give the fallback name and fail the prefix check; a name entered twice fails in
  // the inner loop.
  for(int32_t i = 0; i != static_cast<int32_t>(trov_result_count); ++i)
  {
    char const* name = trov_result_to_string(static_cast<trov_result>(i));
    EXPECT_EQ(std::strncmp(name, "TROV_", 5), 0) << i;
    for(int32_t j = 0; j != i; ++j)
      EXPECT_STRNE(name, trov_result_to_string(static_cast<trov_result>(j)));
  }
}

TEST(exception, text_form_with_null_message_takes_the_name)
{
  trov::exception e1(TROV_TRACK_NOT_FOUND, static_cast<char const*>(nullptr));
  EXPECT_STREQ(e1.what(), "TROV_TRACK_NOT_FOUND");
  trov::exception e2(static_cast<trov_result>(trov_result_count),
                     static_cast<char const*>(nullptr));
  EXPECT_STREQ(e2.what(), "Invalid error code");
  // Only the text falls back for an unknown code; the number itself is kept as it was given.
  EXPECT_EQ(static_cast<uint32_t>(e2.get_result()), trov_result_count);
  trov::exception e3(static_cast<trov_result>(-1), static_cast<char const*>(nullptr));
  EXPECT_STREQ(e3.what(), "Invalid error code");
  EXPECT_EQ(e3.get_result(), -1);
  trov::exception e4(TROV_404, std::string("gone"));
  EXPECT_STREQ(e4.what(), "gone");
  EXPECT_EQ(e4.get_result(), TROV_404);
}

TEST(exception, code_form_takes_the_name_as_its_text)
{
  struct row_t
  {
    trov_result code;
    char const* text;
  };
  row_t const rows[] = {
    {TROV_HLS_FORBIDDEN, "TROV_HLS_FORBIDDEN"},
    {TROV_MISSING_MOOV, "TROV_MISSING_MOOV"},
    {TROV_UNSUPPORTED_REQUEST_FOR_FILE, "TROV_UNSUPPORTED_REQUEST_FOR_FILE"},
    {TROV_OK, "TROV_OK"},
    {static_cast<trov_result>(trov_result_count), "Invalid error code"},
    {static_cast<trov_result>(-1), "Invalid error code"},
  };
  for(row_t const& row : rows)
  {
    trov::exception const e(row.code);
    EXPECT_STREQ(e.what(), row.text) << row.code;
    EXPECT_EQ(e.get_result(), row.code);
    // The same text as the two-argument form with a null text.
    EXPECT_STREQ(e.what(),
                 trov::exception(row.code, static_cast<char const*>(nullptr)).what());
  }
}

TEST(exception, assertion_form)
{
  // The code picks the opening words: TROV_415 gives "parsing failed", while TROV_500 and TROV_400
  // give "precondition failed". A null function leaves out the parenthesis at the end. The
  // directory is cut at backslashes on every platform.
  trov::exception parse(TROV_415, "C:\\build\\src\\mp4_util", 12, nullptr, "x");
  EXPECT_STREQ(parse.what(), "parsing failed 'x' in mp4_util:12");
  trov::exception pre(TROV_500, "C:\\build\\src\\mp4_util", 12, "trov::decode", "x");
  EXPECT_STREQ(pre.what(), "precondition failed 'x' in mp4_util:12 (trov::decode)");
  // A '/' wins over earlier backslashes; a bare name stays whole.
  trov::exception mixed(TROV_400, "a\\b/c.cpp", 1, nullptr, "y");
  EXPECT_STREQ(mixed.what(), "precondition failed 'y' in c.cpp:1");
  trov::exception bare(TROV_500, "file.cpp", 7, "f", "z");
  EXPECT_STREQ(bare.what(), "precondition failed 'z' in file.cpp:7 (f)");
}

namespace check {
int checked_half(int value)
{
  // The string literal is a non-null pointer and so always true; it only adds its words to the
  // condition's text. For 3 the remainder is 1 and the check fails.
  TROV_ASSERT(value % 2 == 0 && "Value must be even");
  return value / 2;
}
// A template, so that the compiler's signature also carries the template argument, which must not
// appear in the exception's text.
template<typename T> T parse_only(T value)
{
  TROV_PARSE_ASSERT(value > 0);
  return value;
}
} // namespace check

TEST(exception, assertion_macros_name_the_function_and_condition)
{
  try
  {
    check::checked_half(3);
    // Reached only if nothing was thrown; it records the failure and leaves the test.
    FAIL();
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_500);
    std::string text = e.what();
    // rfind with position 0 matches only at the start of the text. The comparison stops before the
    // line number, so code above can move freely, but renaming this source file breaks it.
    EXPECT_EQ(text.rfind("precondition failed 'value % 2 == 0 && \"Value must be even\"' in mp4_exception_test.cpp:", 0), 0u) << text;
    // Only the tail of the name is compared, because compilers spell the unnamed namespace in
    // front of it differently.
    EXPECT_NE(text.find("::check::checked_half)"), std::string::npos) << text;
  }
  try
  {
    check::parse_only(-1);
    FAIL();
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415);
    std::string text = e.what();
    EXPECT_EQ(text.rfind("parsing failed 'value > 0' in ", 0), 0u) << text;
    EXPECT_NE(text.find("check::parse_only)"), std::string::npos) << text;
  }
  EXPECT_EQ(check::checked_half(4), 2);
}

TEST(exception, function_name_of_signatures)
{
  struct row_t { char const* pretty; char const* name; };
  // The vector row has spaces inside its return type and a second pair of parentheses in its
  // parameters, so neither the first space nor the last '(' marks the name. A text without
  // parentheses comes back whole.
  row_t const rows[] = {
    { "std::string trov::to_iso8601(uint64_t)", "trov::to_iso8601" },
    { "void trov::f()", "trov::f" },
    { "int trov::x_t::get() const", "trov::x_t::get" },
    { "T trov::g(T) [with T = int]", "trov::g" },
    { "std::vector<std::pair<int, int> > trov::h(int (*)(int))", "trov::h" },
    { "main", "main" },
  };
  for(auto const& row : rows)
    EXPECT_EQ(trov::function_name_of(row.pretty), row.name) << row.pretty;
}

TEST(exception, describe_cuts_to_the_buffer)
{
  trov::exception e(TROV_404, std::string("not here"));
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  // A size of 1 has room for the terminator alone; the untouched 'x' behind it shows that nothing
  // is written past the given size.
  EXPECT_EQ(trov::describe_exception(e, buffer, 1), 404u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');

  std::memset(buffer, 'x', sizeof buffer);
  // With size 0 not even a terminator may be written, yet the status is still returned.
  EXPECT_EQ(trov::describe_exception(e, buffer, 0), 404u);
  EXPECT_EQ(buffer[0], 'x');

  // Five bytes hold four characters and the terminator, hence "not " with its trailing space.
  EXPECT_EQ(trov::describe_exception(e, buffer, 5), 404u);
  EXPECT_STREQ(buffer, "not ");

  EXPECT_EQ(trov::describe_exception(e, buffer, sizeof buffer), 404u);
  EXPECT_STREQ(buffer, "not here");

  std::runtime_error std_error("standard failure text");
  // A standard exception carries no result code, so the status is 500. The text is cut to 15
  // characters to fit the 16 bytes.
  EXPECT_EQ(trov::describe_std_exception(std_error, buffer, sizeof buffer), 500u);
  EXPECT_STREQ(buffer, "standard failur");

  trov::exception stop(TROV_STOP, std::string("stop"));
  EXPECT_EQ(trov::describe_exception(stop, buffer, sizeof buffer), 3735943886u);
}

// What a client is told of a failed check: the check, not where in the
// program it sits; a short message in the function's place stays.
TEST(without_source_locations, drops_files_lines_and_functions)
{
  // What follows a location in parentheses goes if it is a function, even one with spaces and
  // nested parentheses like "trov::f<int, long>::operator()", and stays if it is a message like
  // "operator+: Invalid type". A name with a colon and a number is not enough to be a location, as
  // "in video.mp4:1 missing" shows.
  struct
  {
    std::string text;
    // Empty if the text must come back unchanged.
    std::string shown;
  } const cases[] = {
    {"precondition failed 'x' in mp4_util.cpp:12 (trov::decode)", "precondition failed 'x'"},
    {"parsing failed 'n > 0' in box.h:7", "parsing failed 'n > 0'"},
    {"parsing failed 'a' in f.cpp:3 (trov::f<int, long>::operator())", "parsing failed 'a'"},
    {"parsing failed 'a' in f.cpp:3 (f)", "parsing failed 'a'"},
    {"precondition failed 't' in e.cpp:129 (operator+: Invalid type) (+\"a\")",
     "precondition failed 't' (operator+: Invalid type) (+\"a\")"},
    // Wrapped by the reader of a file: every location goes.
    {"Playlist line 3: parsing failed 's' in m3u8_reader.cpp:88 (trov::read). parsing "
     "aborted in mp4_xml.cpp:9",
     "Playlist line 3: parsing failed 's'. parsing aborted"},
    // Texts that only look alike stay.
    {"Reference outside the manifest's directory: in movie.mp4", ""},
    {"track in video.mp4:1 missing", ""},
    {"seen in t.cpp: nothing", ""},
    {"", ""},
  };
  for(auto const& c : cases)
  {
    std::string const shown = c.shown.empty() ? c.text : c.shown;
    EXPECT_EQ(trov::without_source_locations(c.text), shown) << c.text;
  }
}

} // namespace
