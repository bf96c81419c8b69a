// The answers the module gives for what the core reports: status and
// fragment codes (and the directives that remap them), headers from the
// response buckets, HEAD, ranges and conditional requests over the "KVX"
// buckets, the HTTP/1.0 rule for bodies of unknown length, and the methods
// the handler refuses. The core is the scripted one (scripted_core.cpp).

#include "module_test_util.h"

#include "core/mp4_exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::scripted_pattern;

struct fragment_code_t
{
  trov_result code;
  char const* directive;
};

std::vector<fragment_code_t> const fragment_codes = {
  { TROV_ISS_FRAGMENT_NOT_FOUND, "TrovIssFragmentNotFound" },
  { TROV_ISS_FRAGMENT_MISSING, "TrovIssFragmentMissing" },
  { TROV_ISS_FRAGMENT_NOT_AVAILABLE, "TrovIssFragmentNotAvailable" },
  { TROV_HLS_FRAGMENT_NOT_FOUND, "TrovHlsFragmentNotFound" },
  { TROV_HLS_FRAGMENT_MISSING, "TrovHlsFragmentMissing" },
  { TROV_HLS_FRAGMENT_NOT_AVAILABLE, "TrovHlsFragmentNotAvailable" },
  { TROV_HDS_FRAGMENT_NOT_FOUND, "TrovHdsFragmentNotFound" },
  { TROV_HDS_FRAGMENT_MISSING, "TrovHdsFragmentMissing" },
  { TROV_HDS_FRAGMENT_NOT_AVAILABLE, "TrovHdsFragmentNotAvailable" },
  { TROV_MPD_FRAGMENT_NOT_FOUND, "TrovMpdFragmentNotFound" },
  { TROV_MPD_FRAGMENT_MISSING, "TrovMpdFragmentMissing" },
  { TROV_MPD_FRAGMENT_NOT_AVAILABLE, "TrovMpdFragmentNotAvailable" },
};

// Twelve statuses httpd knows by name, one per directive, so that a
// directive applied to the wrong code shows.
int const mapped_statuses[] = { 400, 401, 402, 403, 405, 406,
                                407, 408, 409, 414, 411, 413 };

class mod_quillon_response : public ::testing::Test
{
protected:
  void SetUp() override
  {
    QUILLON_REQUIRE_HTTPD();
    httpd_.load_module_file("quillon_module", QUILLON_SCRIPTED_MODULE_FILE);
    httpd_.add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    std::string mapped = "<Location /mapped>\n  KvxHandleIsm On\n";
    std::string unset = "<Location /unset>\n  KvxHandleIsm On\n";
    for(std::size_t i = 0; i != fragment_codes.size(); ++i)
    {
      mapped += std::string("  ") + fragment_codes[i].directive + " " +
                std::to_string(mapped_statuses[i]) + "\n";
      unset += std::string("  ") + fragment_codes[i].directive + " -1\n";
    }
    httpd_.add_config(mapped + "</Location>");
    httpd_.add_config(unset + "</Location>");
    ASSERT_TRUE(httpd_.start()) << httpd_.last_error();
  }

  void TearDown() override { trov_test::expect_no_crash(httpd_); }

  trov_test::http_answer_t get(std::string const& path, std::string const& options = "")
  {
    return http_request(httpd_.url(path), options);
  }

  httpd_fixture_t httpd_;
};

TEST_F(mod_quillon_response, status_directives_remap_the_fragment_codes)
{
  for(std::size_t i = 0; i != fragment_codes.size(); ++i)
  {
    fragment_code_t const& row = fragment_codes[i];
    SCOPED_TRACE(row.directive);
    std::string const file = "/a.ism/result-" + std::to_string(row.code);
    int const plain = static_cast<int>(trov_result_to_http_status(row.code));
    ASSERT_NE(plain, mapped_statuses[i]);

    // The answer says what failed, whatever status it got.
    auto const unmapped = get("/vod" + file);
    EXPECT_EQ(unmapped.status, plain);
    EXPECT_EQ(unmapped.body, "scripted result\n");
    EXPECT_EQ(unmapped.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(get("/unset" + file).status, plain); // -1 is unset
    auto const mapped = get("/mapped" + file);
    EXPECT_EQ(mapped.status, mapped_statuses[i]);
    EXPECT_EQ(mapped.body, "scripted result\n");
    EXPECT_EQ(mapped.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(mapped.header("x-kvx"), "version=1.10.24 (21847)");
  }
  // Other codes keep their status where every directive is set.
  for(trov_result code : { TROV_404, TROV_FRAGMENT_MISSING, TROV_503, TROV_415 })
  {
    SCOPED_TRACE(code);
    EXPECT_EQ(get("/mapped/a.ism/result-" + std::to_string(code)).status,
              static_cast<int>(trov_result_to_http_status(code)));
  }
}

TEST_F(mod_quillon_response, body_head_range_and_conditional_requests)
{
  std::string const expected = scripted_pattern(100000);
  auto const full = get("/vod/a.ism/body-100000");
  EXPECT_EQ(full.status, 200);
  EXPECT_EQ(full.body, expected);
  EXPECT_EQ(full.header("content-length"), "100000");
  EXPECT_EQ(full.header("accept-ranges"), "bytes");
  EXPECT_EQ(full.header("content-type"), "text/plain");
  EXPECT_EQ(full.header("x-kvx"), "version=1.10.24 (21847)");
  std::string const etag = full.header("etag");
  EXPECT_EQ(etag.rfind("\"kvx-", 0), 0u) << etag;

  auto const head = get("/vod/a.ism/body-100000", "-I");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "100000");
  EXPECT_EQ(head.body, head.raw_headers); // curl -I writes only the headers

  auto const range = get("/vod/a.ism/body-100000", "-H 'Range: bytes=70000-70009'");
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, expected.substr(70000, 10));
  EXPECT_EQ(range.header("content-range"), "bytes 70000-70009/100000");

  auto const cached = get("/vod/a.ism/body-100000", "-H 'If-None-Match: " + etag + "'");
  EXPECT_EQ(cached.status, 304);
  EXPECT_TRUE(cached.body.empty());
}

TEST_F(mod_quillon_response, unknown_length_is_chunked_for_http_1_1_and_refused_for_1_0)
{
  std::string const expected = scripted_pattern(250000);
  auto const chunked = get("/vod/a.ism/stream-250000", "--http1.1");
  EXPECT_EQ(chunked.status, 200);
  EXPECT_EQ(chunked.header("transfer-encoding"), "chunked");
  EXPECT_FALSE(chunked.has("content-length"));
  EXPECT_EQ(chunked.body, expected);

  EXPECT_EQ(get("/vod/a.ism/stream-250000", "--http1.0").status, 505);
  // A known length is fine for HTTP/1.0.
  auto const known = get("/vod/a.ism/body-1000", "--http1.0");
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(known.body, scripted_pattern(1000));
}

TEST_F(mod_quillon_response, headers_from_the_response_buckets)
{
  auto const answer = get("/vod/a.ism/headers");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("x-kvx-info1"), "first info");
  EXPECT_EQ(answer.header("x-kvx-info2"), "second info");
  std::string const cache_control = answer.header("cache-control");
  // Thirty seconds after the core's clock, counted from the request time.
  EXPECT_TRUE(cache_control == "max-age=30" || cache_control == "max-age=31")
    << cache_control;
  EXPECT_TRUE(answer.has("expires"));
  EXPECT_EQ(answer.header("last-modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_TRUE(answer.has("sunset"));
  EXPECT_EQ(answer.header("sunset").find(".123456"), std::string::npos);
  EXPECT_EQ(answer.header("link"), "<https://example.test/next>; rel=\"next\"");
  EXPECT_TRUE(answer.has("etag"));
}

TEST_F(mod_quillon_response, failures_methods_and_queries)
{
  struct row_t
  {
    char const* path;
    char const* options;
    int status;
  };
  std::vector<row_t> const rows = {
    // The scripted core throws a non-core exception: caught, 500.
    { "/vod/a.ism/throw", "", 500 },
    // An output the core does not have: not implemented.
    { "/vod/a.ism/movie.m3u8", "", 501 },
    // A query the options parser refuses.
    { "/vod/a.ism/body-10?bad=1", "", 400 },
    { "/vod/a.ism/body-10", "-X DELETE", 405 },
    { "/vod/a.ism/body-10", "-X PATCH", 405 },
    // A body for something that is not a publishing point.
    { "/vod/a.ism/body-10", "-X PUT --data-binary abc", 403 },
    { "/vod/a.ism/body-10", "-X POST --data-binary abc", 403 },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(std::string(row.path) + " " + row.options);
    EXPECT_EQ(get(row.path, row.options).status, row.status);
  }
  // OPTIONS is left to httpd.
  auto const options = get("/vod/a.ism/body-10", "-X OPTIONS");
  EXPECT_EQ(options.status, 200);
  EXPECT_NE(httpd_.error_log().find("mp4_process("), std::string::npos);
  EXPECT_NE(httpd_.error_log().find("TROV_NOT_IMPLEMENTED"), std::string::npos);
}

// An error answer is plain text saying what failed: never the type httpd
// guessed from the file name (.ism is a 3D-model type to mod_mime), never
// a credential the core's text carried.
TEST_F(mod_quillon_response, error_answers_say_what_failed_in_plain_text)
{
  struct row_t
  {
    std::string path;
    char const* options;
    int status;
    char const* body;
  };
  std::string const not_found = "/vod/a.ism/result-" + std::to_string(TROV_404);
  std::vector<row_t> const rows = {
    { "/vod/a.ism/movie.m3u8", "", 501, "scripted core has no movie.m3u8\n" },
    { "/vod/a.ism/throw", "", 500, "scripted failure\n" },
    { not_found, "", 404, "scripted result\n" },
    // HEAD: the same headers, no body.
    { not_found, "-I", 404, nullptr },
    { "/vod/a.ism/failed-fetch", "", 502,
      "cannot fetch https://<redacted>@store.example/a.mp4"
      "?X-Amz-Signature=<redacted>&X-Amz-Credential=<redacted>\n" },
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.path + " " + row.options);
    auto const answer = get(row.path, row.options);
    EXPECT_EQ(answer.status, row.status);
    EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
    if(row.body != nullptr)
    {
      EXPECT_EQ(answer.body, row.body);
      EXPECT_EQ(answer.header("content-length"), std::to_string(answer.body.size()));
    }
    for(char const* secret : { "pass%40word", "f00dcafe", "AKIDX" })
      EXPECT_EQ(answer.body.find(secret), std::string::npos) << answer.body;
  }
}

// Bytes a stored file holds: a period prime to every range below, so that
// a part taken from the wrong place shows.
std::string stored_bytes(std::size_t size, int step)
{
  std::string bytes(size, '\0');
  for(std::size_t i = 0; i != size; ++i)
    bytes[i] = static_cast<char>((i * static_cast<std::size_t>(step)) % 251);
  return bytes;
}

// What the core takes from a stored file goes out as the file's bytes,
// however its links fall: links that follow each other (sent as one run
// from the file when it is long, read through when it is short), jumps back
// and forth, heap bytes between, the same bytes twice, and ranges of the
// answer across all of them.
TEST_F(mod_quillon_response, stored_ranges_are_the_bytes_of_the_file)
{
  std::string const stored = stored_bytes(300000, 7);
  httpd_.write_document("vod/stored.bin", stored);
  struct row_t
  {
    char const* ranges;
    std::string expected;
  };
  std::vector<row_t> const rows = {
    { "0:300000", stored },
    { "0:1000,1000:99000,100000:200000", stored },
    { "200000:70000,0:100,100:65536",
      stored.substr(200000, 70000) + stored.substr(0, 65636) },
    { "0:70000,heap:7,70000:70000,0:70000",
      stored.substr(0, 70000) + scripted_pattern(7) + stored.substr(70000, 70000) +
        stored.substr(0, 70000) },
    { "10:20,heap:7,30:20,30:20,299999:1",
      stored.substr(10, 20) + scripted_pattern(7) + stored.substr(30, 20) +
        stored.substr(30, 20) + stored.substr(299999, 1) },
    // Short runs close in the file with heap bytes between, as the samples
    // of interleaved tracks lie behind their headers: forward, back within
    // the read, across a long run sent from the file, and beyond what one
    // read spans.
    { "0:100,heap:3,5000:100,heap:3,200:100,heap:3,100000:70000,heap:3,300:100,heap:3,"
      "262000:100,heap:3,270000:100,heap:3,280000:20000",
      stored.substr(0, 100) + scripted_pattern(3) + stored.substr(5000, 100) +
        scripted_pattern(3) + stored.substr(200, 100) + scripted_pattern(3) +
        stored.substr(100000, 70000) + scripted_pattern(3) + stored.substr(300, 100) +
        scripted_pattern(3) + stored.substr(262000, 100) + scripted_pattern(3) +
        stored.substr(270000, 100) + scripted_pattern(3) + stored.substr(280000, 20000) },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.ranges);
    std::string const path = std::string("/vod/a.ism/stored?ranges=") + row.ranges;
    auto const answer = get(path);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-length"), std::to_string(row.expected.size()));
    EXPECT_TRUE(answer.body == row.expected) << answer.body.size() << " bytes";

    std::size_t const last = row.expected.size() - 1;
    std::size_t const middle = row.expected.size() / 2;
    auto const part = get(path, "-H 'Range: bytes=5-" + std::to_string(middle) + "'");
    EXPECT_EQ(part.status, 206);
    EXPECT_TRUE(part.body == row.expected.substr(5, middle - 4)) << part.body.size();
    auto const parts = get(path, "-H 'Range: bytes=0-3," + std::to_string(middle) + "-" +
                                   std::to_string(last) + "'");
    EXPECT_EQ(parts.status, 206);
    EXPECT_NE(parts.body.find(row.expected.substr(middle)), std::string::npos);
  }
  // HEAD opens nothing to send nothing.
  auto const head = get("/vod/a.ism/stored?ranges=0:300000", "-I");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "300000");
}

// An answer larger than the socket takes at once, to a client that reads
// slowly: httpd sets the rest of it aside to send later, every part of the
// file with it, jumps between its parts included.
TEST_F(mod_quillon_response, stored_ranges_survive_being_set_aside_for_a_slow_client)
{
  std::size_t const half = 12000000;
  std::string const stored = stored_bytes(2 * half, 7);
  httpd_.write_document("vod/stored.bin", stored);
  std::string const second = std::to_string(half) + ":" + std::to_string(half);
  std::string const first = "0:" + std::to_string(half);
  auto const answer = get("/vod/a.ism/stored?ranges=" + second + ",heap:5," + first + "," +
                            second,
                          "--limit-rate 40M");
  EXPECT_EQ(answer.status, 200);
  std::string const expected =
    stored.substr(half) + scripted_pattern(5) + stored.substr(0, half) + stored.substr(half);
  EXPECT_EQ(answer.body.size(), expected.size());
  EXPECT_TRUE(answer.body == expected);
}

// A file replaced once the answer (and its entity tag) was made from it:
// the answer still carries the bytes of the version it was made from, read
// through the file the core has open, never those of the new file.
TEST_F(mod_quillon_response, a_file_replaced_after_the_answer_was_made_is_not_sent)
{
  std::string const stored = stored_bytes(200000, 7);
  std::string const replacement = stored_bytes(150000, 11);
  httpd_.write_document("vod/stored.bin", stored);
  httpd_.write_document("vod/new.bin", replacement);
  // httpd's workers rename the file in the folder.
  ASSERT_EQ(::chmod((httpd_.document_root() + "/vod").c_str(), 0777), 0);

  auto const answer = get("/vod/a.ism/stored?ranges=0:100000,100000:100000&replace=new.bin");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-length"), "200000");
  EXPECT_TRUE(answer.body == stored) << answer.body.size() << " bytes";

  auto const later = get("/vod/a.ism/stored?ranges=0:100000,100000:50000");
  EXPECT_EQ(later.status, 200);
  EXPECT_TRUE(later.body == replacement) << later.body.size() << " bytes";
  EXPECT_NE(later.header("etag"), answer.header("etag"));
}

} // namespace
