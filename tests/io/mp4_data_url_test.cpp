// Data URLs: payloads, RFC 2397's examples, syntax errors, creation and
// fingerprints.

#include "io/mp4_data_url.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "support/temp_files.h"
#include "io/corebuf.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <streambuf>
#include <string>
#include <vector>

using namespace trov_test;

namespace {

std::string payload_of(std::string const& text)
{
  trov::corebuf buffer;
  trov::data_url_extract(trov::url_t(text), &buffer);
  return std::string(buffer.data(), buffer.size());
}

// The SHA-256 of "hello" (FIPS 180-4 digest, as sha256sum prints it).
char const hello_sha256[] =
  "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824";

// RFC 2397's example: a 48x48 GIF image in base64, with the line breaks of
// the RFC's text.
std::string const rfc2397_gif =
  "data:image/gif;base64,R0lGODdhMAAwAPAAAAAAAP///ywAAAAAMAAw"
  "AAAC8IyPqcvt3wCcDkiLc7C0qwyGHhSWpjQu5yqmCYsapyuvUUlvONmOZtfzgFz"
  "ByTB10QgxOR0TqBQejhRNzOfkVJ+5YiUqrXF5Y5lKh/DeuNcP5yLWGsEbtLiOSp"
  "a/TPg7JpJHxyendzWTBfX0cxOnKPjgBzi4diinWGdkF8kjdfnycQZXZeYGejmJl"
  "ZeGl9i2icVqaNVailT6F5iJ90m6mvuTS4OK05M0vDk0Q4XUtwvKOzrcd3iq9uis"
  "F81M1OIcR7lEewwcLp7tuNNkM3uNna3F2JQFo97Vriy/Xl4/f1cf5VWzXyym7PH"
  "hhx4dbgYKAAA7";

} // namespace

TEST(data_url, payloads)
{
  struct payload_case_t
  {
    std::string url;
    std::string payload;
  };
  payload_case_t const cases[] = {
    { "data:,hello", "hello" },
    { "data:text/plain;charset=US-ASCII,hi", "hi" },
    { "data:;base64,aGk=", "hi" },
    { "data:text/plain;base64,aGk=", "hi" },
    { "data:,a%2Cb", "a,b" },
    { "data:,a?b", "a" },
    { "DATA:,x", "x" },
    { "data:,", "" },
    { "data:;base64,", "" },
    { "data:,%00%FF", std::string("\0\xff", 2) },
    { "data:;base64,+/+/", "\xfb\xff\xbf" },
    // Base64 may be split by white space between groups.
    { "data:;base64,SGVs%20bG8=", "Hel" "lo" },
    // Parameter values run to the next ';' or ','.
    { "data:text/plain;charset=\"x y\";q=1,v", "v" },
    { "data:a/b;p=1;base64,aGk", "hi" },
    // RFC 2397's examples.
    { "data:,A%20brief%20note", "A brief note" },
    { "data:application/vnd-xxx-query,select_vcount,fcol_from_fieldtable/local",
      "select_vcount,fcol_from_fieldtable/local" },
  };
  for(payload_case_t const& c : cases)
    EXPECT_EQ(payload_of(c.url), c.payload) << c.url;
}

TEST(data_url, rfc2397_image_example)
{
  std::string const gif = payload_of(rfc2397_gif);
  ASSERT_EQ(gif.size(), 273u);
  EXPECT_EQ(gif.substr(0, 6), "GIF87a");
  EXPECT_EQ(gif.back(), ';');

  // Two outside readers: ffprobe sees a 48x48 GIF, and the digest is the one
  // Python's base64 and hashlib give for the RFC's text.
  temp_dir_t dir;
  std::string const path = dir.file("rfc.gif");
  std::ofstream(path, std::ios::binary) << gif;
  EXPECT_EQ(trov_test::run_command(
              "ffprobe -v error -show_entries stream=codec_name,width,height "
              "-of csv=p=0 " + path),
            "gif,48,48\n");
  EXPECT_EQ(trov::data_url_fingerprint(trov::url_t(rfc2397_gif)).to_string(),
            "data:,size:273,sha256:"
            "65CC553073DB1F014A5040EA25E688827502B7041C7C9C2CFE38122248D46D43");
}

TEST(data_url, syntax_errors)
{
  struct error_case_t
  {
    char const* url;
    trov_result code;
    char const* text;
  };
  error_case_t const cases[] = {
    { "data:text,abc", TROV_400, "'/' expected in data URL" },
    { "data:text/,abc", TROV_400, "RFC2045 token expected in data URL" },
    { "data:;,abc", TROV_400, "RFC2045 token expected in data URL" },
    { "data:;base64x,aGk=", TROV_400,
      "<attribute>=<value> expected in data URL" },
    { "data:;charset,abc", TROV_400,
      "<attribute>=<value> expected in data URL" },
    { "data:;BASE64,aGk=", TROV_400,
      "<attribute>=<value> expected in data URL" },
    { "data:;a=b", TROV_400, "',' expected in data URL" },
    { "data:hi/x", TROV_400, "',' expected in data URL" },
    { "data:;base64;a=b,x", TROV_400, "',' expected in data URL" },
    { "data:", TROV_400, "',' expected in data URL" },
    { "data:%20,x", TROV_400, "',' expected in data URL" },
    { "data:;base64,a", TROV_415, "base64_decode: unexpected end of file?" },
    { "data:;base64,a!bc", TROV_415, "Invalid base64 character" },
    { "data:;base64,%C3%A9AAA", TROV_415, "Invalid base64 character" },
  };
  for(error_case_t const& c : cases)
  {
    trov::url_t const url(c.url);
    trov::corebuf sink;
    expect_failure([&] { trov::data_url_extract(url, &sink); }, c.code, c.text);
    // Validating alone finds the same fault.
    expect_failure([&] { trov::data_url_extract(url, nullptr); }, c.code,
                   c.text);
    expect_failure([&] { trov::data_url_fingerprint(url); }, c.code, c.text);
  }

  // RFC 2397's third example holds the broken escape "%fg": the URL itself
  // does not parse.
  expect_failure(
    [] { trov::url_t("data:text/plain;charset=iso-8859-7,%be%fg%be"); },
    TROV_415, "Invalid escape sequence");

  expect_check([] { trov::data_url_extract(trov::url_t("http://h/x"), nullptr); },
               TROV_500, "url.is_data()", "trov::data_url_extract");
}

namespace {

// A stream buffer that takes no byte: the default overflow refuses them.
struct refusing_sink_t : std::streambuf
{
};

} // namespace

TEST(data_url, null_sink_only_validates)
{
  // A sink that refuses every byte makes extracting fail at the first byte;
  // without a sink the same payloads are only validated, and pass.
  for(std::string const& text :
      { std::string("data:,hello"), std::string("data:;base64,aGVsbG8="),
        rfc2397_gif })
  {
    trov::url_t const url(text);
    refusing_sink_t refusing;
    expect_failure([&] { trov::data_url_extract(url, &refusing); }, TROV_500,
                   "data_url_extract: the sink refused the payload");
    EXPECT_NO_THROW(trov::data_url_extract(url, nullptr)) << text;
  }

  // Validating decodes the whole payload: a fault after good groups is
  // found, with the decoder's code and text.
  expect_failure(
    [] {
      trov::data_url_extract(trov::url_t("data:;base64,aGVsbG8gd29y!GQ="),
                             nullptr);
    },
    TROV_415, "Invalid base64 character");
}

TEST(data_url, create_round_trips_every_byte)
{
  std::vector<uint8_t> bytes;
  for(int i = 0; i != 256; ++i)
    bytes.push_back(static_cast<uint8_t>(255 - i));
  trov::url_t const url =
    trov::create_data_url(bytes.data(), bytes.data() + bytes.size());
  EXPECT_TRUE(url.is_data());
  EXPECT_TRUE(url.scheme_defined_);
  EXPECT_FALSE(url.authority_defined_);
  EXPECT_EQ(url.path_, ";base64," + trov::base64_encode_to_string(bytes));

  // Printed and read back, the URL carries the same bytes.
  std::string const printed = url.to_string();
  EXPECT_TRUE(starts_with(printed, "data:;base64,//79")) << printed;
  std::string const payload = payload_of(printed);
  EXPECT_EQ(std::vector<uint8_t>(payload.begin(), payload.end()), bytes);

  trov::url_t const empty = trov::create_data_url(bytes.data(), bytes.data());
  EXPECT_EQ(empty.path_, ";base64,");
  EXPECT_EQ(empty.to_string(), "data:;base64,");
  EXPECT_EQ(payload_of(empty.to_string()), "");
}

TEST(data_url, fingerprint)
{
  trov::url_t const short_form = trov::data_url_fingerprint(trov::url_t("data:,hello"));
  EXPECT_EQ(short_form.to_string(),
            std::string("data:,size:5,sha256:") + hello_sha256);
  EXPECT_EQ(short_form.path_, std::string(",size:5,sha256:") + hello_sha256);
  // The base64 form of the same payload has the same short form.
  EXPECT_EQ(trov::data_url_fingerprint(trov::url_t("data:text/plain;base64,aGVsbG8=")),
            short_form);
  // The short form is itself a data URL whose payload is its path.
  EXPECT_EQ(payload_of(short_form.to_string()),
            std::string("size:5,sha256:") + hello_sha256);

  trov::url_t const http("http://h/a.mp4?x=1");
  EXPECT_EQ(trov::data_url_fingerprint(http), http);

  EXPECT_EQ(trov::data_url_fingerprint(trov::url_t("data:,")).to_string(),
            "data:,size:0,sha256:"
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}
