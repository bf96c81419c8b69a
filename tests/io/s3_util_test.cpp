#include "io/s3_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_s3_sign.h"
#include "support/temp_files.h"
#include "core/mp4_uri.h"
#include "core/mp4_util.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using trov_test::expect_check;
using trov_test::run_command;
using trov_test::starts_with;

namespace {

// The credentials of the examples in the AWS S3 signing documentation.
std::string const access_key = "AKIAIOSFODNN7EXAMPLE";
std::string const secret_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
// 20130524T000000Z, the time of the version 4 examples.
uint64_t const example_time = 1369353600;
std::string const E = trov::s3_empty_payload_sha256;

std::string arg_value(trov::url_t const& url, std::string const& name)
{
  for(auto const& arg : url.args_)
  {
    if(arg.first == name)
      return arg.second;
  }
  ADD_FAILURE() << "no argument " << name;
  return std::string();
}

std::vector<std::string> arg_names(trov::url_t const& url)
{
  std::vector<std::string> names;
  for(auto const& arg : url.args_)
    names.push_back(arg.first);
  return names;
}

} // namespace

// ---------------------------------------------------------------------------
// Signature version 4: the published examples
// ---------------------------------------------------------------------------

TEST(s3_v4, signing_key_and_get_object_example)
{
  // The GET Object example signs a Range header as well; this system never
  // signs one, so the example runs through the general canonical request.
  trov::url_t const url("https://examplebucket.s3.amazonaws.com/test.txt");
  std::string const canonical = trov::s3_v4_canonical_request(
    url,
    { { "Host", "examplebucket.s3.amazonaws.com" },
      { "Range", "bytes=0-9" },
      { "x-amz-content-sha256", E },
      { "x-amz-date", "20130524T000000Z" } },
    E);
  EXPECT_EQ(canonical, "GET\n"
                       "/test.txt\n"
                       "\n"
                       "host:examplebucket.s3.amazonaws.com\n"
                       "range:bytes=0-9\n"
                       "x-amz-content-sha256:" + E + "\n"
                       "x-amz-date:20130524T000000Z\n"
                       "\n"
                       "host;range;x-amz-content-sha256;x-amz-date\n" + E);

  std::string const scope = "20130524/us-east-1/s3/aws4_request";
  std::string const string_to_sign =
    trov::s3_v4_string_to_sign("20130524T000000Z", scope, canonical);
  EXPECT_EQ(string_to_sign,
            "AWS4-HMAC-SHA256\n20130524T000000Z\n" + scope + "\n"
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");

  std::string const key =
    trov::s3_v4_signing_key(secret_key, "20130524", "us-east-1", "s3");
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(trov::s3_v4_sign(key, string_to_sign),
            "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(s3_v4, header_form_equals_published_bucket_examples)
{
  struct example_t
  {
    char const* url;
    char const* canonical_query;
    char const* signature;
  };
  example_t const examples[] = {
    { "https://examplebucket.s3.amazonaws.com/?lifecycle", "lifecycle=",
      "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543" },
    { "https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J",
      "max-keys=2&prefix=J",
      "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7" },
  };
  for(example_t const& example : examples)
  {
    trov::url_t url(example.url);
    EXPECT_EQ(trov::s3_v4_canonical_request(false, url, "20130524T000000Z"),
              std::string("GET\n/\n") + example.canonical_query +
                "\nhost:examplebucket.s3.amazonaws.com\n"
                "x-amz-content-sha256:" + E + "\n"
                "x-amz-date:20130524T000000Z\n\n"
                "host;x-amz-content-sha256;x-amz-date\n" + E);

    trov::s3_headers_t const headers = trov::get_s3_v4_headers(
      url, secret_key, access_key, "us-east-1", example_time);
    trov::s3_headers_t const expected = {
      { "Authorization",
        "AWS4-HMAC-SHA256 "
        "Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
        "SignedHeaders=host;x-amz-content-sha256;x-amz-date,"
        "Signature=" + std::string(example.signature) },
      { "x-amz-content-sha256", E },
      { "x-amz-date", "20130524T000000Z" },
    };
    EXPECT_EQ(headers, expected) << example.url;
    // The header form leaves the query alone.
    EXPECT_EQ(url.to_string(), example.url);
  }
}

TEST(s3_v4, presigned_url_example)
{
  // The published pre-signed URL is valid for 86400 seconds; this system's
  // are valid for 900, so the example is built from the building blocks.
  trov::url_t url("https://examplebucket.s3.amazonaws.com/test.txt");
  url.args_ = {
    { "X-Amz-SignedHeaders", "host" },
    { "X-Amz-Expires", "86400" },
    { "X-Amz-Date", "20130524T000000Z" },
    { "X-Amz-Credential",
      "AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request" },
    { "X-Amz-Algorithm", "AWS4-HMAC-SHA256" },
  };
  trov::s3_sort_args(url.args_);
  std::string const canonical =
    trov::s3_v4_canonical_request(true, url, "20130524T000000Z");
  EXPECT_EQ(canonical,
            "GET\n"
            "/test.txt\n"
            "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential="
            "AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400"
            "&X-Amz-SignedHeaders=host\n"
            "host:examplebucket.s3.amazonaws.com\n"
            "\n"
            "host\n"
            "UNSIGNED-PAYLOAD");
  std::string const signature = trov::s3_v4_sign(
    trov::s3_v4_signing_key(secret_key, "20130524", "us-east-1", "s3"),
    trov::s3_v4_string_to_sign("20130524T000000Z",
                               "20130524/us-east-1/s3/aws4_request",
                               canonical));
  EXPECT_EQ(signature,
            "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(s3_v4, query_form_appends_sorted_arguments_and_signature_last)
{
  trov::url_t url("https://examplebucket.s3.amazonaws.com/test.txt?b=2&a=1");
  trov::s3_headers_t const headers = trov::make_s3_v4_signature(
    true, url, secret_key, access_key, "us-east-1", example_time);
  EXPECT_TRUE(headers.empty());

  std::vector<std::string> const expected = {
    "X-Amz-Algorithm",  "X-Amz-Credential",    "X-Amz-Date",
    "X-Amz-Expires",    "X-Amz-SignedHeaders", "a",
    "b",                "X-Amz-Signature",
  };
  EXPECT_EQ(arg_names(url), expected);
  EXPECT_EQ(arg_value(url, "X-Amz-Expires"), "900");
  EXPECT_EQ(arg_value(url, "X-Amz-Date"), "20130524T000000Z");
  EXPECT_EQ(arg_value(url, "X-Amz-Signature").size(), 64u);

  std::string const printed = url.to_string();
  EXPECT_NE(printed.find("?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential="
                         "AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
                         "aws4_request&"),
            std::string::npos)
    << printed;
  EXPECT_NE(printed.find("&a=1&b=2&X-Amz-Signature="), std::string::npos)
    << printed;

  // The header form sorts too, and signs the sorted query.
  trov::url_t other("https://h/k?b=2&a=1");
  trov::s3_headers_t const three = trov::get_s3_v4_headers(
    other, secret_key, access_key, "eu-west-1", example_time);
  EXPECT_EQ(other.to_string(), "https://h/k?a=1&b=2");
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].first, "Authorization");
  EXPECT_EQ(three[1].first, "x-amz-content-sha256");
  EXPECT_EQ(three[2].first, "x-amz-date");
}

TEST(s3_v4, signing_twice_is_refused)
{
  trov::url_t url("https://h/k");
  trov::add_s3_v4_signature(url, secret_key, access_key, "r", example_time);
  trov::url_t const once = url;
  for(bool query_form : { true, false })
  {
    expect_check(
      [&] {
        trov::make_s3_v4_signature(query_form, url, secret_key, access_key,
                                   "r", example_time);
      },
      TROV_500,
      "std::find_if(url.args_.begin(), url.args_.end(), "
      "name_equals(\"X-Amz-Signature\")) == url.args_.end()",
      "trov::make_s3_v4_signature");
  }
  EXPECT_EQ(url, once);
}

TEST(s3_v4, host_is_signed_as_the_client_sends_it)
{
  // curl leaves a default port and user information out of the Host line.
  struct host_case_t
  {
    char const* url;
    char const* host;
  };
  host_case_t const cases[] = {
    { "https://b.h:443/k", "b.h" },
    { "http://b.h:80/k", "b.h" },
    { "http://b.h:443/k", "b.h:443" },
    { "https://b.h:9000/k", "b.h:9000" },
    { "https://user:pw@b.h/k", "b.h" },
    { "https://[::1]:443/k", "[::1]" },
  };
  for(host_case_t const& c : cases)
    EXPECT_EQ(trov::s3_host(trov::url_t(c.url)), c.host) << c.url;

  trov::url_t with_port("https://b.h:443/k");
  trov::url_t without("https://b.h/k");
  EXPECT_EQ(trov::get_s3_v4_headers(with_port, secret_key, access_key, "r",
                                    example_time),
            trov::get_s3_v4_headers(without, secret_key, access_key, "r",
                                    example_time));
}

TEST(s3_v4, empty_region_gives_empty_scope_field)
{
  trov::url_t url("https://h/k");
  trov::add_s3_v4_signature(url, secret_key, access_key, "", example_time);
  EXPECT_EQ(arg_value(url, "X-Amz-Credential"),
            "AKIAIOSFODNN7EXAMPLE/20130524//s3/aws4_request");
}

// ---------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------

TEST(s3_encoding, uri_encode_keeps_only_unreserved_bytes)
{
  EXPECT_EQ(trov::s3_uri_encode("AZaz09-._~", false), "AZaz09-._~");
  EXPECT_EQ(trov::s3_uri_encode("a/b c+d=e%f", false),
            "a%2Fb%20c%2Bd%3De%25f");
  EXPECT_EQ(trov::s3_uri_encode("a/b c+d=e%f", true), "a/b%20c%2Bd%3De%25f");
  EXPECT_EQ(trov::s3_uri_encode("!*'();:@&$,?#[]", false),
            "%21%2A%27%28%29%3B%3A%40%26%24%2C%3F%23%5B%5D");
  EXPECT_EQ(trov::s3_uri_encode("\xc3\xa9\x7f", false), "%C3%A9%7F");
  EXPECT_EQ(trov::s3_uri_encode(std::string("\0", 1), false), "%00");
}

TEST(s3_encoding, canonical_uri_of_decoded_key)
{
  trov::url_t url("https://h/dir/my%20video+%C3%A9(1).mp4");
  EXPECT_EQ(url.path_, "/dir/my video+\xc3\xa9(1).mp4");
  EXPECT_EQ(trov::s3_canonical_uri(url), "/dir/my%20video%2B%C3%A9%281%29.mp4");
  EXPECT_EQ(trov::s3_canonical_uri(trov::url_t("https://h")), "/");
}

TEST(s3_encoding, query_sorted_by_encoded_name_then_value)
{
  trov::url_t url("https://h/?b=2&a/=x&a.=y&a=2&a=1&%C3%A9=z&~=w");
  trov::s3_sort_args(url.args_);
  // Encoded: a%2F < a. ('%' before '.'), %C3%A9 before every letter, ~ last.
  EXPECT_EQ(trov::s3_canonical_query(url),
            "%C3%A9=z&a=1&a=2&a%2F=x&a.=y&b=2&~=w");
}

// ---------------------------------------------------------------------------
// Signature version 2
// ---------------------------------------------------------------------------

TEST(s3_v2, published_johnsmith_examples)
{
  struct example_t
  {
    std::string string_to_sign;
    char const* signature;
  };
  example_t const examples[] = {
    { "GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/johnsmith/photos/puppy.jpg",
      "bWq2s1WEIj+Ydj0vQ697zp+IXMU=" },
    { "PUT\n\nimage/jpeg\nTue, 27 Mar 2007 21:15:45 +0000\n"
      "/johnsmith/photos/puppy.jpg",
      "MyyxeRY7whkBe+bq8fHCL/2kKUg=" },
    { "GET\n\n\nTue, 27 Mar 2007 19:42:41 +0000\n/johnsmith/",
      "htDYFYduRNen8P9ZfE/s9SuKy0U=" },
    { "GET\n\n\nTue, 27 Mar 2007 19:44:46 +0000\n/johnsmith/?acl",
      "c2WLPFtWHVgbEmeEG93a4cG37dM=" },
    { "DELETE\n\n\nTue, 27 Mar 2007 21:20:26 +0000\n/johnsmith/photos/puppy.jpg",
      "lx3byBScXR6KzyMaifNkardMwNk=" },
  };
  for(example_t const& example : examples)
    EXPECT_EQ(trov::s3_v2_sign(secret_key, example.string_to_sign),
              example.signature);

  // The resources of those requests, from their URLs: a listing's query is
  // not signed, a sub-resource is.
  EXPECT_EQ(trov::s3_v2_canonical_resource(
              trov::url_t("http://johnsmith.s3.amazonaws.com/photos/puppy.jpg")),
            "/johnsmith/photos/puppy.jpg");
  EXPECT_EQ(trov::s3_v2_canonical_resource(trov::url_t(
              "http://johnsmith.s3.amazonaws.com/"
              "?prefix=photos&max-keys=50&marker=puppy")),
            "/johnsmith/");
  EXPECT_EQ(trov::s3_v2_canonical_resource(
              trov::url_t("http://johnsmith.s3.amazonaws.com/?acl")),
            "/johnsmith/?acl");
  EXPECT_EQ(trov::s3_v2_canonical_resource(trov::url_t(
              "http://b.s3.amazonaws.com/k?versionId=3&acl&x=1"
              "&response-content-type=text/plain")),
            "/b/k?acl&response-content-type=text/plain&versionId=3");
}

TEST(s3_v2, query_string_authentication_example)
{
  // Published: Expires=1175139620, Signature=NpgCjnDzrM+WFzoENXmpNDUsSn8=.
  trov::url_t url("http://johnsmith.s3.amazonaws.com/photos/puppy.jpg");
  trov::add_s3_v2_signature(url, secret_key, access_key, 1175139620 - 900);
  trov::url_args_t const expected = {
    { "AWSAccessKeyId", "AKIAIOSFODNN7EXAMPLE" },
    { "Expires", "1175139620" },
    { "Signature", "NpgCjnDzrM+WFzoENXmpNDUsSn8=" },
  };
  EXPECT_EQ(url.args_, expected);
  EXPECT_EQ(url.to_string(),
            "http://johnsmith.s3.amazonaws.com/photos/puppy.jpg"
            "?AWSAccessKeyId=AKIAIOSFODNN7EXAMPLE&Expires=1175139620"
            "&Signature=NpgCjnDzrM%2BWFzoENXmpNDUsSn8=");
}

TEST(s3_v2, header_form)
{
  trov::url_t const url("http://johnsmith.s3.amazonaws.com/photos/puppy.jpg");
  trov::s3_headers_t const headers =
    trov::get_s3_v2_headers(url, secret_key, access_key, example_time);
  std::string const signature = trov::s3_v2_sign(
    secret_key,
    "GET\n\n\n\nx-amz-date:20130524T000000Z\n/johnsmith/photos/puppy.jpg");
  trov::s3_headers_t const expected = {
    { "Authorization", "AWS AKIAIOSFODNN7EXAMPLE:" + signature },
    { "x-amz-date", "20130524T000000Z" },
  };
  EXPECT_EQ(headers, expected);
  EXPECT_TRUE(url.args_.empty());
  EXPECT_EQ(trov::s3_v2_signature(url, std::string("20130524T000000Z"), 0,
                                  secret_key),
            signature);
}

TEST(s3_v2, bucket_is_authority_up_to_first_dot)
{
  EXPECT_EQ(trov::s3_v2_canonical_resource(trov::url_t("https://b.rest:443/k")),
            "/b/k");
  EXPECT_EQ(trov::s3_v2_canonical_resource(trov::url_t("http://h:9000/k/x")),
            "/h:9000/k/x");
  // The key as the request line carries it.
  EXPECT_EQ(trov::s3_v2_canonical_resource(
              trov::url_t("http://b.h/my%20file%C3%A9.mp4")),
            "/b/my%20file%C3%A9.mp4");
  EXPECT_EQ(trov::s3_v2_canonical_resource(trov::url_t("http://b.h")), "/b/");
}

TEST(s3_v2, expires_is_now_plus_900)
{
  trov::url_t url("http://b.h/k");
  trov::add_s3_v2_signature(url, secret_key, access_key, 1700000000);
  EXPECT_EQ(arg_value(url, "Expires"), "1700000900");
  EXPECT_EQ(arg_value(url, "Signature"),
            trov::s3_v2_sign(secret_key, "GET\n\n\n1700000900\n/b/k"));
}

TEST(s3_v2, signing_twice_is_refused)
{
  trov::url_t url("http://b.h/k");
  trov::add_s3_v2_signature(url, secret_key, access_key, 1);
  std::string const condition =
    "std::find_if(url.args_.begin(), url.args_.end(), "
    "name_equals(\"AWSAccessKeyId\")) == url.args_.end()";
  expect_check(
    [&] { trov::add_s3_v2_signature(url, secret_key, access_key, 2); },
    TROV_500, condition, "trov::add_s3_v2_signature");
  expect_check(
    [&] { trov::get_s3_v2_headers(url, secret_key, access_key, 2); },
    TROV_500, condition, "trov::get_s3_v2_headers");
  EXPECT_EQ(url.args_.size(), 3u);
}

// ---------------------------------------------------------------------------
// Times
// ---------------------------------------------------------------------------

TEST(s3_time, dates)
{
  EXPECT_EQ(trov::get_date(trov::get_tm(0)), "19700101");
  EXPECT_EQ(trov::get_longdate(trov::get_tm(0)), "19700101T000000Z");
  EXPECT_EQ(trov::get_longdate(trov::get_tm(1706745599)), "20240131T235959Z");
  expect_check([] { trov::get_tm(UINT64_MAX); }, TROV_500, "nowp != nullptr",
               "trov::get_tm");
}

// ---------------------------------------------------------------------------
// Keys with special characters, against an independent signer
// ---------------------------------------------------------------------------

namespace {

struct signed_case_t
{
  std::string form;
  std::string sent_url;
  std::string signature;
};

} // namespace

TEST(s3_reference, special_keys_sign_as_an_independent_signer_reads_them)
{
  // Decoded keys as the URL holds them, and query arguments.
  std::vector<std::pair<std::string, trov::url_args_t>> const objects = {
    { "/media/my movie.mp4", {} },
    { "/media/a+b.mp4", {} },
    { "/media/100%.mp4", {} },
    { "/m\xc3\xa9" "dia/vid\xc3\xa9o \xe2\x82\xac.mp4", {} },
    { "/~user/x~y.mp4", {} },
    { "/media/a=b&c.mp4", {} },
    { "/media/(1)*,;:@!$'[].mp4", {} },
    { "/media/x.mp4",
      { { "response-content-type", "video/mp4; a=b" },
        { "prefix", "a b+c%d/\xc3\xa9~" },
        { "a.", "1" },
        { "a/", "2" },
        { "empty", "" } } },
  };
  std::string const region = "eu-central-1";
  uint64_t const now = 1700000000;

  std::vector<signed_case_t> cases;
  for(auto const& object : objects)
  {
    trov::url_t base("https://bucket.s3.example.com:9000");
    base.path_ = object.first;
    base.args_ = object.second;

    trov::url_t v4_headers = base;
    trov::s3_headers_t const h4 =
      trov::get_s3_v4_headers(v4_headers, secret_key, access_key, region, now);
    std::string const auth = h4.at(0).second;
    cases.push_back({ "v4-headers", v4_headers.to_string(),
                      auth.substr(auth.find("Signature=") + 10) });

    trov::url_t v4_query = base;
    trov::add_s3_v4_signature(v4_query, secret_key, access_key, region, now);
    cases.push_back({ "v4-query", v4_query.to_string(),
                      arg_value(v4_query, "X-Amz-Signature") });

    // Version 2 signs no ordinary query argument: only keys here.
    if(!object.second.empty())
      continue;
    trov::s3_headers_t const h2 =
      trov::get_s3_v2_headers(base, secret_key, access_key, now);
    std::string const auth2 = h2.at(0).second;
    cases.push_back({ "v2-headers", base.to_string(),
                      auth2.substr(auth2.find(':') + 1) });

    trov::url_t v2_query = base;
    trov::add_s3_v2_signature(v2_query, secret_key, access_key, now);
    cases.push_back({ "v2-query", v2_query.to_string(),
                      arg_value(v2_query, "Signature") });
  }

  // The reference signer sees only the URL text that would be sent, as a
  // server does.
  trov_test::temp_dir_t dir;
  std::string const input = dir.file("cases.txt");
  {
    std::ofstream out(input, std::ios::binary);
    for(signed_case_t const& c : cases)
      out << c.form << '\t' << c.sent_url << '\n';
  }
  std::string const output =
    run_command("python3 -B '" QUILLON_TEST_TOOLS_DIR "/s3_signer.py' " + input +
                " '" + secret_key + "' " + region + " " + std::to_string(now));

  std::istringstream lines(output);
  for(signed_case_t const& c : cases)
  {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected)) << output;
    EXPECT_EQ(c.signature, expected) << c.form << " " << c.sent_url;
  }
}

// ---------------------------------------------------------------------------
// mp4_add_s3_headers
// ---------------------------------------------------------------------------

namespace {

using header_list_t = std::vector<std::pair<std::string, std::string>>;

void collect_header(void* request, char const* name, char const* value)
{
  static_cast<header_list_t*>(request)->emplace_back(name, value);
}

} // namespace

TEST(mp4_add_s3_headers, version_4_with_region_version_2_without)
{
  char error[256] = "stale";
  header_list_t headers;
  int status = mp4_add_s3_headers(&headers, "https://b.s3.amazonaws.com/k.mp4",
                                  secret_key.c_str(), access_key.c_str(),
                                  "us-east-1", &collect_header, error,
                                  sizeof error);
  EXPECT_EQ(status, 200);
  EXPECT_STREQ(error, "");
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0].first, "Authorization");
  EXPECT_TRUE(starts_with(headers[0].second, "AWS4-HMAC-SHA256 Credential="));
  EXPECT_EQ(headers[1], header_list_t::value_type("x-amz-content-sha256", E));
  EXPECT_EQ(headers[2].first, "x-amz-date");

  // Signed at the current time.
  uint64_t const now = static_cast<uint64_t>(std::time(nullptr));
  std::string const date = headers[2].second;
  EXPECT_TRUE(date == trov::get_longdate(trov::get_tm(now)) ||
              date == trov::get_longdate(trov::get_tm(now - 1)))
    << date;

  headers.clear();
  status = mp4_add_s3_headers(&headers, "https://b.s3.amazonaws.com/k.mp4",
                              secret_key.c_str(), access_key.c_str(), nullptr,
                              &collect_header, error, sizeof error);
  EXPECT_EQ(status, 200);
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].first, "Authorization");
  EXPECT_TRUE(starts_with(headers[0].second, "AWS " + access_key + ":"));
  EXPECT_EQ(headers[1].first, "x-amz-date");
}

TEST(mp4_add_s3_headers, failures_hand_out_no_header)
{
  struct failure_t
  {
    char const* url;
    char const* secret;
    char const* access;
    int status;
    char const* fragment;
  };
  failure_t const failures[] = {
    { nullptr, "s", "a", 500, "'url != nullptr'" },
    { "https://h/k", nullptr, "a", 500,
      "'secret_key != nullptr && access_key != nullptr'" },
    { "https://h/k", "s", nullptr, 500,
      "'secret_key != nullptr && access_key != nullptr'" },
    // A drive path is refused by the URL parser, never signed.
    { "c:/x", "s", "a", 500, "precondition failed" },
    { "https://h/k%zz", "s", "a", 415, "Invalid escape sequence" },
  };
  for(failure_t const& f : failures)
  {
    char error[256] = "stale";
    header_list_t headers;
    int const status =
      mp4_add_s3_headers(&headers, f.url, f.secret, f.access, "r",
                         &collect_header, error, sizeof error);
    EXPECT_EQ(status, f.status) << error;
    EXPECT_NE(std::string(error).find(f.fragment), std::string::npos) << error;
    EXPECT_TRUE(headers.empty());
  }

  char error[256];
  mp4_add_s3_headers(nullptr, nullptr, "s", "a", nullptr, &collect_header,
                     error, sizeof error);
  EXPECT_NE(std::string(error).find("(mp4_add_s3_headers)"), std::string::npos)
    << error;
}

TEST(mp4_add_s3_headers, error_buffer_is_cut_to_its_size)
{
  char one[4] = { 'x', 'y', 'z', 'w' };
  header_list_t headers;
  EXPECT_EQ(mp4_add_s3_headers(&headers, nullptr, "s", "a", nullptr,
                               &collect_header, one, 1),
            500);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(one[1], 'y');

  // A buffer of size 0 is never written.
  char none[1] = { 'x' };
  EXPECT_EQ(mp4_add_s3_headers(&headers, nullptr, "s", "a", nullptr,
                               &collect_header, none, 0),
            500);
  EXPECT_EQ(none[0], 'x');
}

TEST(mp4_add_s3_headers, error_text_never_holds_the_secret)
{
  char error[256];
  header_list_t headers;
  std::string const secret = "TOPSECRETKEY";
  mp4_add_s3_headers(&headers, "https://h/k%zz", secret.c_str(), "AKID", "r",
                     &collect_header, error, sizeof error);
  EXPECT_EQ(std::string(error).find(secret), std::string::npos) << error;
}
