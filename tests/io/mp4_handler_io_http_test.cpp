/*
 * Follows the HTTP handler from the requests it sends to the ranges, errors and log lines that
 * come out. http_apache_test runs it against a private Apache httpd and checks the requests in the
 * access log, while http_test gives it scripted replies on a loopback server and looks at the
 * recorded requests. endless_server_t keeps sending until the client closes, to show where a
 * transfer is cut. Handlers opened through the fixture share context_, whose log lines collect in
 * log_. Scripted replies are handed over before the handler asks and are used in order.
 */
#include "io/mp4_handler_io_http.h"

#include "core/mp4_exception.h"
#include "core/mp4_s3_sign.h"
#include "core/mp4_uri.h"
#include "io/mp4_handler_io.h"
#include "support/context_holder.h"

#include "support/httpd_fixture.h"
#include "support/loopback_server.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

using namespace trov_test;

constexpr uint64_t unknown = trov_handler_io_t::SIZE_UNKNOWN;
constexpr uint64_t offset_end = trov_handler_io_t::OFFSET_END;

// Bytes that differ at every position of a short window, so that a range
// read from the wrong offset shows.
std::string pattern(std::size_t size)
{
  std::string bytes(size, '\0');
  // Multiplying by 7 gives different values within 251 positions, and i / 251 shifts the sequence
  // so that it does not repeat every 256 bytes: position 0 holds 0 while position 256 holds (1792
  // + 1) & 0xFF = 1.
  for(std::size_t i = 0; i != size; ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::string bytes_of(trov::io_buf const& buf)
{
  return std::string(reinterpret_cast<char const*>(buf.data()), buf.size());
}

std::string bytes_of(trov::io_cached_range& range)
{
  return std::string(reinterpret_cast<char const*>(range.data()), range.size_);
}

// A whole chunked body of one chunk.
std::string chunked(std::string const& body)
{
  // The chunk of length zero ends the body. Without it the client would take the reply as cut
  // short.
  return trov_test::http_chunk(body) + "0\r\n\r\n";
}

using log_record = trov_test::context_holder_t::line_t;

// Gives a test a context that records its log and helpers to open handlers on it. The server is
// left to the test, since the replies differ from one to the next.
class http_test : public ::testing::Test
{
protected:
  // Trace is the level at which the verbose lines of the transfer appear too. The tests that
  // search the log for secrets depend on it, as a quieter log would pass them without showing
  // anything.
  http_test() { holder_.keep_log_lines(trov::log_level_trace); }

  std::unique_ptr<trov_handler_io_t> open(std::string const& url,
                                          trov::http_headers_t headers = {},
                                          uint32_t flags = trov::io_mode_read)
  {
    // The handler gets the address of context_, which belongs to the fixture and so outlives a
    // handler that is local to a test.
    return create_handler_io_http(&context_, trov::url_t(url),
                                  std::move(headers), flags);
  }

  // A handler that gives up after one second without progress.
  std::unique_ptr<trov_handler_io_t> open_impatient(std::string const& url)
  {
    // Options act on the transfers that follow, so they are set before the handler is handed to
    // the test. The connect limit of five seconds bounds the wait for an address that does not
    // answer.
    auto handler = open(url);
    handler->set_option("low_speed_time", "1");
    handler->set_option("connect_timeout", "5");
    return handler;
  }

  // Joins the recorded lines with a newline after each, so a search text that ends in "\n" matches
  // only at the end of a line.
  std::string log_text() const
  {
    std::string text;
    for(auto const& record : log_)
      text += record.text + "\n";
    return text;
  }

  // The log lines at error level.
  std::vector<std::string> errors() const
  {
    std::vector<std::string> lines;
    for(auto const& record : log_)
    {
      if(record.level == trov::log_level_error)
        lines.push_back(record.text);
    }
    return lines;
  }

  // Last, so the context is released before the members it may reach.
  trov_test::context_holder_t holder_;
  // Both references are bound to parts of holder_, so they have to be declared after it: members
  // are initialised in the order of their declaration.
  mp4_process_context_t& context_ = holder_.context;
  std::vector<log_record>& log_ = holder_.lines;
};

// ---------------------------------------------------------------------------
// Against a real Apache httpd
// ---------------------------------------------------------------------------

constexpr std::size_t media_size = 100000;
// A fixed modification time makes the Last-Modified header predictable; the handler reports it in
// microseconds, here 1700000000000000.
constexpr time_t media_mtime = 1700000000;

// One httpd serves the whole suite, because starting it and making certificates is slow. It is
// static for that reason, while seen_ belongs to a single test. Tests tell their requests apart by
// the query that url() adds.
class http_apache_test : public http_test
{
protected:
  static void SetUpTestSuite()
  {
    // A fatal assertion leaves this function early with started_ still false, and SetUp then fails
    // the tests one by one instead of letting them use a server that is not there.
    ASSERT_TRUE(trov_test::httpd_available())
      << "the tests need Apache httpd at " << trov_test::httpd_binary();
    httpd_ = new trov_test::httpd_fixture_t();
    certificates_ = new trov_test::test_certificates_t();
    // A second authority that did not sign the server's certificate. The test for refused
    // connections trusts this one on purpose.
    other_ca_ = new trov_test::test_certificates_t();
    std::string const dir = httpd_->root();
    ASSERT_TRUE(trov_test::make_test_certificates(dir, "trusted", *certificates_));
    ASSERT_TRUE(trov_test::make_test_certificates(dir, "other", *other_ca_));

    std::string const media = httpd_->write_document("media.bin", pattern(media_size));
    utimbuf const times{ media_mtime, media_mtime };
    ::utime(media.c_str(), &times);
    httpd_->write_document("forbidden/a.bin", "x");
    httpd_->write_document("cookie/a.txt", "cookie jar");
    // Configuration lines must be added before start(), which is when httpd gets them. Redirect
    // with a status outside 3xx takes no target and simply answers with that status, a plain way
    // to get 410, 500 and 503.
    httpd_->add_config("Redirect 302 /moved /media.bin");
    httpd_->add_config("Redirect 500 /e500");
    httpd_->add_config("Redirect 503 /e503");
    httpd_->add_config("Redirect 410 /e410");
    httpd_->add_config("<Location /forbidden>\n  Require all denied\n</Location>");
    httpd_->add_config("<Location /cookie>\n  Header always set Set-Cookie "
                       "\"session=s3cr3tvalue; Path=/\"\n</Location>");
    httpd_->enable_tls(certificates_->server_cert, certificates_->server_key);
    ASSERT_TRUE(httpd_->start()) << httpd_->last_error();
    // Set as the last step, so it also stands for every assertion above having passed.
    started_ = true;
  }

  static void TearDownTestSuite()
  {
    // Deleting a null pointer does nothing, so this also works when the setup stopped before the
    // objects were made.
    delete httpd_;
    delete certificates_;
    delete other_ca_;
    httpd_ = nullptr;
    started_ = false;
  }

  void SetUp() override
  {
    // A fatal failure here keeps the test body from running. The environment is cleared afterwards
    // so that a CA file set by the caller's shell cannot decide the TLS tests.
    ASSERT_TRUE(started_) << "the private httpd did not start";
    ::unsetenv("QUILLON_CA_FILE");
  }

  // A URL of the test server whose query names the running test, so that
  // its requests can be told apart in the access log.
  std::string url(std::string const& path) const
  {
    return httpd_->url(path + tag());
  }

  std::string tag() const
  {
    // The name comes from the test that is running now, so this can only be called from within a
    // test; outside one there is no current test info.
    return std::string("?test=") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // The access-log lines of this test's requests (without the tag) that
  // were not returned before. The server logs a request after it has
  // answered it, so this waits (a few seconds at most) until at least
  // `expected` new lines are there.
  std::vector<std::string> new_accesses(std::size_t expected = 0)
  {
    auto const deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> lines;
    for(;;)
    {
      // The log is read again from its beginning in each round, so the lines found in the last
      // round are dropped first.
      lines.clear();
      std::string const log = httpd_->access_log();
      // The space after the tag belongs to the marker. It keeps a test whose name begins with this
      // test's name from matching.
      std::string const marker = tag() + " ";
      std::size_t pos = 0;
      while(pos < log.size())
      {
        std::size_t end = log.find('\n', pos);
        if(end == std::string::npos)
          end = log.size();
        std::string line = log.substr(pos, end - pos);
        // For a match the tag goes but its space stays: "GET /moved?test=name HTTP/1.1 - 302"
        // becomes "GET /moved HTTP/1.1 - 302".
        std::size_t const at = line.find(marker);
        if(at != std::string::npos)
          lines.push_back(line.erase(at, marker.size() - 1));
        pos = end + 1;
      }
      // With expected at 0 the first look is enough and nothing is waited for. Otherwise the loop
      // ends when enough lines are there or the time is up, and the caller's comparison reports
      // what is missing.
      if(lines.size() >= seen_ + expected ||
         std::chrono::steady_clock::now() >= deadline)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The min keeps the start within the vector if the log ever holds fewer matching lines than
    // were counted before.
    std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min(seen_, lines.size())),
                                   lines.end());
    seen_ = lines.size();
    return fresh;
  }

  static trov_test::httpd_fixture_t* httpd_;
  static bool started_;
  static trov_test::test_certificates_t* certificates_;
  static trov_test::test_certificates_t* other_ca_;
  // The test framework builds a new fixture object for each test, so the count starts at 0 and
  // matches a tag that has not been used yet.
  std::size_t seen_ = 0;
};

trov_test::httpd_fixture_t* http_apache_test::httpd_ = nullptr;
bool http_apache_test::started_ = false;
trov_test::test_certificates_t* http_apache_test::certificates_ = nullptr;
trov_test::test_certificates_t* http_apache_test::other_ca_ = nullptr;

TEST_F(http_apache_test, whole_object_is_one_get_without_range)
{
  auto handler = open(url("/media.bin"));
  trov::io_buf_ptr buf = handler->get_io_buf(0, UINT64_MAX);

  EXPECT_EQ(bytes_of(*buf), pattern(media_size));
  EXPECT_EQ(handler->size(), media_size);
  // The "-" stands where the access log shows the Range header, so it means that none was sent.
  EXPECT_EQ(new_accesses(1),
            std::vector<std::string>{ "GET /media.bin HTTP/1.1 - 200" });

  std::string value;
  EXPECT_EQ(handler->stat("total_reads", value), TROV_OK);
  EXPECT_EQ(value, "1");
  EXPECT_EQ(handler->stat("total_read", value), TROV_OK);
  EXPECT_EQ(value, std::to_string(media_size));
  EXPECT_EQ(handler->stat("last_modified", value), TROV_OK);
  // The header counts in seconds and the statistic in microseconds, hence the factor of a million.
  EXPECT_EQ(value, std::to_string(uint64_t(media_mtime) * 1000000));
}

TEST_F(http_apache_test, single_range_is_a_206_part)
{
  auto handler = open(url("/media.bin"));
  // The last position in a Range header is inclusive, so 100 bytes from 1000 are asked for as
  // 1000-1099. The cached range keeps exactly these bounds and is not widened.
  trov::io_buf_ptr buf = handler->get_io_buf(1000, 100);

  EXPECT_EQ(bytes_of(*buf), pattern(media_size).substr(1000, 100));
  EXPECT_EQ(buf->range_->offset_, 1000u);
  EXPECT_EQ(buf->range_->size_, 100u);
  // The total after the slash in Content-Range gives the size, although only 100 bytes were
  // transferred.
  EXPECT_EQ(handler->size(), media_size);
  EXPECT_EQ(new_accesses(1), std::vector<std::string>{
                                "GET /media.bin HTTP/1.1 bytes=1000-1099 206" });

  // A second read inside the cached range asks the server nothing.
  trov::io_buf_ptr inner = handler->get_io_buf(1010, 10);
  EXPECT_EQ(bytes_of(*inner), pattern(media_size).substr(1010, 10));
  EXPECT_TRUE(new_accesses().empty());
}

TEST_F(http_apache_test, last_bytes_while_the_size_is_unknown)
{
  auto handler = open(url("/media.bin"));
  // No size is known yet, so the handler cannot work out an offset and sends the suffix form
  // "bytes=-500". The real offset, 100000 - 500 = 99500, comes from the answer.
  trov::io_buf_ptr buf = handler->get_io_buf(offset_end, 500);

  EXPECT_EQ(buf->offset_, media_size - 500);
  EXPECT_EQ(bytes_of(*buf), pattern(media_size).substr(media_size - 500));
  EXPECT_EQ(new_accesses(1), std::vector<std::string>{
                                "GET /media.bin HTTP/1.1 bytes=-500 206" });
}

TEST_F(http_apache_test, several_ranges_in_one_request_come_back_multipart)
{
  auto handler = open(url("/media.bin"));
  // A limit of 0 puts no bound on the ranges in one request, so all three go out together and the
  // answer is multipart.
  handler->set_option("max_ranges", "0");
  trov::io_ranges_t ranges{ { 0, 10 }, { 5000, 20 }, { 90000, 30 } };
  handler->prefetch(ranges);

  EXPECT_EQ(new_accesses(1),
            std::vector<std::string>{
              "GET /media.bin HTTP/1.1 bytes=0-9,5000-5019,90000-90029 206" });
  ASSERT_EQ(handler->cached_ranges_.size(), 3u);
  std::string const media = pattern(media_size);
  for(auto const& range : ranges)
  {
    // prefetch has filled the cache, so these reads find their ranges there and the access log
    // gains no line.
    trov::io_buf_ptr buf = handler->get_io_buf(range.offset, range.size);
    EXPECT_EQ(bytes_of(*buf), media.substr(range.offset, range.size));
  }
  EXPECT_TRUE(new_accesses().empty());
  EXPECT_EQ(handler->size(), media_size);

  std::string value;
  handler->stat("total_reads", value);
  // The statistic counts ranges and not requests: one request brought three ranges of 10 + 20 + 30
  // = 60 bytes.
  EXPECT_EQ(value, "3");
  handler->stat("total_read", value);
  EXPECT_EQ(value, "60");
}

TEST_F(http_apache_test, max_ranges_splits_the_requests)
{
  auto handler = open(url("/media.bin"));
  handler->set_option("max_ranges", "2");
  // Called directly, this returns the ranges it made in the order asked, across both requests. The
  // first takes two ranges, as the limit allows, and the second takes the one left over.
  trov::io_cached_ranges_t const made =
    handler->create_io_cached_ranges({ { 0, 10 }, { 20, 10 }, { 40, 10 } });

  EXPECT_EQ(new_accesses(2),
            (std::vector<std::string>{
              "GET /media.bin HTTP/1.1 bytes=0-9,20-29 206",
              "GET /media.bin HTTP/1.1 bytes=40-49 206" }));
  ASSERT_EQ(made.size(), 3u);
  std::string const media = pattern(media_size);
  EXPECT_EQ(bytes_of(*made[0]), media.substr(0, 10));
  EXPECT_EQ(bytes_of(*made[1]), media.substr(20, 10));
  EXPECT_EQ(bytes_of(*made[2]), media.substr(40, 10));
}

TEST_F(http_apache_test, statuses_map_to_result_codes)
{
  struct row
  {
    char const* path;
    trov_result code;
    char const* status;
  };
  // A status of 500 has no result code of its own and falls to the general HTTP error, while 503
  // keeps its own code.
  row const rows[] = { { "/missing.bin", TROV_404, "404" },
                       { "/forbidden/a.bin", TROV_403, "403" },
                       { "/e410", TROV_410, "410" },
                       { "/e500", TROV_IO_HTTP_ERROR, "500" },
                       { "/e503", TROV_503, "503" } };
  for(row const& r : rows)
  {
    auto handler = open(httpd_->url(r.path));
    trov::exception const e =
      trov_test::thrown_by([&] { handler->get_io_buf(0, 10); });
    EXPECT_EQ(e.get_result(), r.code) << r.path;
    // The text names the status and what was asked for.
    EXPECT_EQ(std::string(e.what()),
              std::string("HTTP ") + r.status + " for " + httpd_->url(r.path));
  }
  // The failures were logged with their status: the origin's misses (4xx)
  // at info, its faults (5xx) at error.
  std::vector<std::string> infos;
  for(auto const& record : log_)
    if(record.level == trov::log_level_info)
      infos.push_back(record.text);
  // 404, 403 and 410 make the three lines at info; 500 and 503 are the two at error. The log text
  // starts with the bare status, unlike the text of the exception.
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_TRUE(trov_test::starts_with(infos[0], "404 " + httpd_->url("/missing.bin") + " ("))
    << infos[0];
  std::vector<std::string> const lines = errors();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(trov_test::starts_with(lines[0], "500 " + httpd_->url("/e500") + " ("))
    << lines[0];
  EXPECT_TRUE(trov_test::starts_with(lines[1], "503 " + httpd_->url("/e503") + " ("))
    << lines[1];
}

TEST_F(http_apache_test, a_range_past_the_end_gives_416)
{
  auto handler = open(url("/media.bin"));
  // Nothing has told the handler the size yet, so it cannot refuse the range itself. The request
  // goes out and the server's 416 is what the caller sees.
  trov_test::expect_failure([&] { handler->get_io_buf(media_size + 10, 10); },
                             TROV_416, "HTTP 416 for " + url("/media.bin"));
}

TEST_F(http_apache_test, redirects_are_followed)
{
  auto handler = open(url("/moved"));
  trov::io_buf_ptr buf = handler->get_io_buf(10, 10);
  EXPECT_EQ(bytes_of(*buf), pattern(media_size).substr(10, 10));

  std::string value;
  EXPECT_EQ(handler->stat("effective_url", value), TROV_OK);
  // The statistic gives the address that answered in the end, not the one that was opened. The
  // query survives because httpd carries it over to the target.
  EXPECT_EQ(value, url("/media.bin"));
  // The Range header has to go along to the new address; otherwise the second request would fetch
  // the whole file for ten bytes.
  EXPECT_EQ(new_accesses(2),
            (std::vector<std::string>{ "GET /moved HTTP/1.1 bytes=10-19 302",
                                       "GET /media.bin HTTP/1.1 bytes=10-19 206" }));
}

TEST_F(http_apache_test, https_with_the_test_ca_as_option)
{
  auto handler = open(httpd_->tls_url("/media.bin"));
  // The server's certificate is signed by the test's own authority, which no system store knows,
  // so the option must be set before the first transfer.
  handler->set_option("ca_file", certificates_->ca_cert.c_str());
  trov::io_buf_ptr buf = handler->get_io_buf(200, 300);
  EXPECT_EQ(bytes_of(*buf), pattern(media_size).substr(200, 300));
  EXPECT_EQ(handler->size(), media_size);
}

TEST_F(http_apache_test, https_with_the_test_ca_from_the_environment)
{
  ::setenv("QUILLON_CA_FILE", certificates_->ca_cert.c_str(), 1);
  // The variable exists only while the handler is created, so this passes only if it is read at
  // that point and kept for the later transfer.
  auto handler = open(httpd_->tls_url("/media.bin"));
  ::unsetenv("QUILLON_CA_FILE");
  trov::io_buf_ptr buf = handler->get_io_buf(0, UINT64_MAX);
  EXPECT_EQ(bytes_of(*buf), pattern(media_size));
}

TEST_F(http_apache_test, https_with_an_untrusted_ca_is_refused)
{
  // Another CA, and the system's trust store, which does not know ours.
  for(std::string const& ca : { other_ca_->ca_cert, std::string() })
  {
    auto handler = open(httpd_->tls_url("/media.bin"));
    // For the empty entry the option is left alone, which makes the system's trust store decide.
    if(!ca.empty())
      handler->set_option("ca_file", ca.c_str());
    trov_test::expect_failure_containing(
      [&] { handler->get_io_buf(0, 10); }, TROV_IO_HTTP_ERROR,
      "No TLS connection can be made to the origin " + httpd_->tls_url("/media.bin") +
        " (SSL certificate problem: ");
  }
  std::vector<std::string> const lines = errors();
  ASSERT_EQ(lines.size(), 2u);
  // The line starts with status 0, because the connection failed before any HTTP answer came.
  EXPECT_TRUE(trov_test::starts_with(lines[0], "0 " + httpd_->tls_url("/media.bin") + " ("))
    << lines[0];
}

TEST_F(http_apache_test, cookies_are_kept_and_never_logged)
{
  auto handler = open(httpd_->url("/cookie/a.txt"));
  handler->set_option("cookiefile", ""); // switches the cookie engine on
  // The answer to this first request sets the cookie, and it also puts the whole resource into the
  // cache.
  EXPECT_EQ(bytes_of(*handler->get_io_buf(0, UINT64_MAX)), "cookie jar");

  std::string cookies;
  EXPECT_EQ(handler->stat("cookielist", cookies), TROV_OK);
  // The list comes in the tab-separated cookie file format, where name and value are the last two
  // fields of a line.
  EXPECT_NE(cookies.find("session\ts3cr3tvalue\n"), std::string::npos) << cookies;

  // The second request sends the cookie back; the verbose trace showed the
  // cookie headers both ways.
  auto again = handler->create_io_cached_ranges({ { 0, 4 } });
  EXPECT_EQ(bytes_of(*again.at(0)), "cook");
  std::string const log = log_text();
  EXPECT_NE(log.find("< Set-Cookie: <redacted>"), std::string::npos) << log;
  EXPECT_NE(log.find("> Cookie: <redacted>"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr3tvalue"), std::string::npos) << log;
}

// ---------------------------------------------------------------------------
// Against a scripted server: replies a real server does not give
// ---------------------------------------------------------------------------

TEST_F(http_test, range_header_texts)
{
  struct row
  {
    trov::io_range_t range;
    char const* header; // empty: no Range header
  };
  // UINT32_MAX as the size means "up to the end". From offset 0 that is the whole resource and
  // needs no header; from 1000 it gives an open range; OFFSET_END gives the suffix form.
  row const rows[] = { { { 0, UINT32_MAX }, "" },
                       { { 0, 100 }, "bytes=0-99" },
                       { { offset_end, 500 }, "bytes=-500" },
                       { { 1000, UINT32_MAX }, "bytes=1000-" } };
  std::vector<scripted_reply_t> replies;
  for(std::size_t i = 0; i != std::size(rows); ++i)
    replies.push_back(reply_of(http_reply("200 OK", "0123456789")));
  scripted_http_server_t server(replies);

  for(row const& r : rows)
  {
    auto handler = open(server.url("/a"));
    // Only what was sent is checked in this test; the ranges made from the ten-byte replies are
    // dropped.
    handler->create_io_cached_ranges({ r.range });
  }
  std::vector<recorded_request_t> const requests = server.requests();
  ASSERT_EQ(requests.size(), std::size(rows));
  for(std::size_t i = 0; i != std::size(rows); ++i)
  {
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].header("Range"), rows[i].header) << i;
    // Checked apart from the text, since a Range header sent with an empty value would be a
    // different request from one without it.
    EXPECT_EQ(requests[i].has_header("Range"), *rows[i].header != '\0') << i;
    EXPECT_EQ(requests[i].header("User-Agent"),
              "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)");
  }
}

TEST_F(http_test, batches_of_max_ranges)
{
  struct row
  {
    char const* max_ranges;
    std::vector<std::string> headers;
  };
  // The table covers a limit that leaves a remainder, no limit in two spellings, and one range to
  // a request.
  row const rows[] = {
    { "2", { "bytes=0-9,20-29", "bytes=40-49" } },
    { "0", { "bytes=0-9,20-29,40-49" } },
    { nullptr, { "bytes=0-9,20-29,40-49" } }, // a null value means no limit
    { "1", { "bytes=0-9", "bytes=20-29", "bytes=40-49" } },
  };
  for(row const& r : rows)
  {
    // One reply for each expected request. Its 50 bytes reach just far enough to hold the last
    // range, 40 to 49.
    std::vector<scripted_reply_t> replies(
      r.headers.size(), reply_of(http_reply("200 OK", std::string(50, 'x'))));
    // The connection stays open after the reply, so the next batch of the same handler can go over
    // it again.
    for(auto& reply : replies)
      reply.close = false;
    scripted_http_server_t server(replies);
    auto handler = open(server.url("/a"));
    EXPECT_EQ(handler->set_option("max_ranges", r.max_ranges), TROV_OK);
    handler->create_io_cached_ranges({ { 0, 10 }, { 20, 10 }, { 40, 10 } });
    std::vector<std::string> headers;
    for(auto const& request : server.requests())
      headers.push_back(request.header("Range"));
    EXPECT_EQ(headers, r.headers);
  }
}

TEST_F(http_test, partial_reply_with_total)
{
  // The body has 100 bytes while the header speaks of 5000 in total. The size must come from the
  // total, and the offset from the first number of the range.
  scripted_http_server_t server({ reply_of(http_reply(
    "206 Partial Content", pattern(100), "Content-Range: bytes 100-199/5000\r\n")) });
  auto handler = open(server.url("/a"));
  auto made = handler->create_io_cached_ranges({ { 100, 100 } });
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->offset_, 100u);
  EXPECT_EQ(made[0]->size_, 100u);
  EXPECT_EQ(bytes_of(*made[0]), pattern(100));
  EXPECT_EQ(handler->size(), 5000u);
}

TEST_F(http_test, partial_reply_with_unknown_total_leaves_the_size_open)
{
  scripted_http_server_t server({ reply_of(http_reply(
    "206 Partial Content", pattern(100), "Content-Range: bytes 100-199/*\r\n")) });
  auto handler = open(server.url("/a"));
  trov::io_buf_ptr buf = handler->get_io_buf(100, 100);
  EXPECT_EQ(bytes_of(*buf), pattern(100));
  EXPECT_EQ(buf->range_->offset_, 100u);
  // 100 bytes at offset 100 do not make a resource of 100 bytes.
  EXPECT_EQ(handler->size_, unknown);
}

// A server that ignores Range sends the whole resource: only the range
// asked for is kept.
TEST_F(http_test, whole_reply_to_a_range_request)
{
  std::string const body = pattern(4096);
  scripted_http_server_t server({ reply_of(http_reply("200 OK", body)) });
  auto handler = open(server.url("/a"));
  // The reply starts at byte 0, so the handler has to drop the first 100 bytes, keep the next 100
  // and ignore the rest. The full length of the 200 still gives the size.
  trov::io_buf_ptr buf = handler->get_io_buf(100, 100);
  EXPECT_EQ(buf->range_->offset_, 100u);
  EXPECT_EQ(buf->range_->size_, 100u);
  EXPECT_EQ(bytes_of(*buf), body.substr(100, 100));
  EXPECT_EQ(handler->size(), 4096u);
}

TEST_F(http_test, chunked_reply_without_length_grows)
{
  std::string const body = pattern(30000);
  // Chunk lengths are hexadecimal: 2710 is 10000 and 4e20 is 20000, which together make the 30000
  // bytes of the body.
  scripted_http_server_t server({ reply_of(
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
    "2710\r\n" + body.substr(0, 10000) + "\r\n4e20\r\n" + body.substr(10000) +
    "\r\n0\r\n\r\n") });
  auto handler = open(server.url("/a"));
  // No header tells a length, so the range cannot be allocated in one go. It grows as chunks
  // arrive, and the resource's size is known only when the last one has come.
  auto made = handler->create_io_cached_ranges({ { 0, UINT32_MAX } });
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->offset_, 0u);
  EXPECT_EQ(made[0]->size_, 30000u);
  EXPECT_EQ(bytes_of(*made[0]), body);
  EXPECT_EQ(handler->size(), 30000u);
}

TEST_F(http_test, reply_without_length_ended_by_close)
{
  // With neither a length nor chunks, the closing of the connection is what marks the end, so here
  // it is a complete answer and not a truncated one.
  scripted_http_server_t server({ reply_of(
    "HTTP/1.0 200 OK\r\nContent-Type: video/mp4\r\n\r\nabcdefghij") });
  auto handler = open(server.url("/a"));
  EXPECT_EQ(bytes_of(*handler->get_io_buf(0, UINT64_MAX)), "abcdefghij");
  EXPECT_EQ(handler->size(), 10u);
}

// The line break before the first separator and the two dashes after the last one are part of the
// multipart format. Each part states its own position, and both give a total of 100.
std::string const multipart_body =
  "\r\n--THIS_STRING_SEPARATES\r\n"
  "Content-Type: video/mp4\r\n"
  "Content-Range: bytes 0-9/100\r\n"
  "\r\n"
  "0123456789"
  "\r\n--THIS_STRING_SEPARATES\r\n"
  "Content-Type: video/mp4\r\n"
  "Content-Range: bytes 20-29/100\r\n"
  "\r\n"
  "abcdefghij"
  "\r\n--THIS_STRING_SEPARATES--\r\n";

// The length is counted from multipart_body, which must therefore be defined above: objects of one
// source file are initialised in the order they appear.
std::string const multipart_head =
  "HTTP/1.1 206 Partial Content\r\n"
  "Content-Type: multipart/byteranges; boundary=THIS_STRING_SEPARATES\r\n"
  "Content-Length: " + std::to_string(multipart_body.size()) + "\r\n"
  "Connection: close\r\n\r\n";

TEST_F(http_test, multipart_reply_byte_by_byte)
{
  // Small writes can split separators, headers and data at any point, so the parser has to keep
  // its state between calls and may not expect a whole line in one piece.
  scripted_reply_t reply = trov_test::reply_byte_by_byte(multipart_body, 1);
  // The head goes out in one piece in front, so that only the body arrives in fragments.
  reply.writes.insert(reply.writes.begin(), multipart_head);
  scripted_http_server_t server({ reply });
  auto handler = open(server.url("/a"));
  handler->set_option("max_ranges", "0");
  auto made = handler->create_io_cached_ranges({ { 0, 10 }, { 20, 10 } });
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]->offset_, 0u);
  EXPECT_EQ(bytes_of(*made[0]), "0123456789");
  EXPECT_EQ(made[1]->offset_, 20u);
  EXPECT_EQ(bytes_of(*made[1]), "abcdefghij");
  EXPECT_EQ(handler->size(), 100u);
  EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=0-9,20-29");
}

TEST_F(http_test, multipart_part_without_content_range_fails)
{
  std::string body = multipart_body;
  // The count of 32 is the length of the header line with its line break, so the part keeps its
  // other header and its blank line.
  body.erase(body.find("Content-Range: bytes 20-29/100\r\n"), 32);
  scripted_http_server_t server({ reply_of(
    "HTTP/1.1 206 Partial Content\r\n"
    "Content-Type: multipart/byteranges; boundary=THIS_STRING_SEPARATES\r\n"
    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body) });
  auto handler = open(server.url("/a"));
  // Without a position the second part cannot be stored. The handler stops the transfer from its
  // write callback, which libcurl reports as a failure to write output.
  trov_test::expect_failure(
    [&] { handler->create_io_cached_ranges({ { 0, 10 }, { 20, 10 } }); },
    TROV_IO_HTTP_ERROR,
    "The answer of the origin " + server.url("/a") +
      " does not fit the ranges asked (Failure writing output to destination)");
  // The result line shows the library's text for the refused body.
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("(Failure writing output"), std::string::npos)
    << errors()[0];
}

TEST_F(http_test, status_table)
{
  struct row
  {
    int status;
    trov_result code;
  };
  // Any 2xx status passes. The 4xx codes without a result of their own, such as 401, and most 5xx
  // fall to the general HTTP error.
  row const rows[] = { { 200, TROV_OK },          { 204, TROV_OK },
                       { 206, TROV_OK },          { 299, TROV_OK },
                       { 302, TROV_IO_HTTP_ERROR }, // no Location
                       { 304, TROV_IO_HTTP_ERROR }, { 400, TROV_400 },
                       { 401, TROV_IO_HTTP_ERROR }, { 403, TROV_403 },
                       { 404, TROV_404 },         { 409, TROV_409 },
                       { 410, TROV_410 },         { 412, TROV_412 },
                       { 415, TROV_415 },         { 416, TROV_416 },
                       { 500, TROV_IO_HTTP_ERROR }, { 502, TROV_IO_HTTP_ERROR },
                       { 503, TROV_503 },         { 504, TROV_IO_HTTP_ERROR } };
  std::vector<scripted_reply_t> replies;
  // A 204 or a 304 has no body by the protocol, so none is sent for them in spite of the
  // Content-Length. The others carry the four bytes that their Content-Range announces.
  for(row const& r : rows)
    replies.push_back(reply_of(
      "HTTP/1.1 " + std::to_string(r.status) + " Whatever\r\n"
      "Content-Range: bytes 0-3/4\r\nContent-Length: 4\r\nConnection: close\r\n\r\n" +
      (r.status == 204 || r.status == 304 ? std::string() : std::string("abcd"))));
  scripted_http_server_t server(replies);
  for(row const& r : rows)
  {
    auto handler = open(server.url("/a"));
    // Starts as TROV_OK, so a call that throws nothing counts as success in the comparison.
    trov_result code = TROV_OK;
    try
    {
      handler->create_io_cached_ranges({ { 0, 4 } });
    }
    catch(trov::exception const& e)
    {
      code = e.get_result();
    }
    EXPECT_EQ(code, r.code) << r.status;
    // The plain mapping function must agree with what a whole transfer gave, so the two cannot
    // drift apart.
    EXPECT_EQ(trov::http_status_to_result(r.status), r.code) << r.status;
  }
  // Status 0 is what remains when no answer was received.
  EXPECT_EQ(trov::http_status_to_result(0), TROV_IO_HTTP_ERROR);
}

TEST_F(http_test, error_page_body_does_not_decide_the_outcome)
{
  // A 404 page that claims to be multipart without a usable part.
  scripted_http_server_t server({ reply_of(http_reply(
    "404 Not Found", "garbage\r\n\r\nmore garbage",
    "Content-Type: multipart/byteranges; boundary=x\r\n")) });
  auto handler = open(server.url("/a"));
  // The text names what was not found.
  trov_test::expect_failure([&] { handler->get_io_buf(0, 10); }, TROV_404,
                             "HTTP 404 for " + server.url("/a"));
}

TEST_F(http_test, redirect_headers_do_not_size_the_final_reply)
{
  scripted_reply_t moved = reply_of(
    "HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Type: text/html\r\n"
    "Content-Length: 5\r\n\r\nmoved");
  // The connection stays open after the redirect, so the request for the new address can follow on
  // it.
  moved.close = false;
  scripted_http_server_t server(
    { moved,
      reply_of("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
               chunked("0123456789")) });
  auto handler = open(server.url("/a"));
  // The 302 announced five bytes and the final answer brings ten without a length. A length
  // carried over from the redirect would make the second body look too long.
  EXPECT_EQ(bytes_of(*handler->get_io_buf(0, UINT64_MAX)), "0123456789");
  EXPECT_EQ(handler->size(), 10u);
  std::string value;
  handler->stat("effective_url", value);
  EXPECT_EQ(value, server.url("/final"));
}

TEST_F(http_test, redirects_only_to_http_and_https_and_only_a_few)
{
  {
    scripted_http_server_t server({ reply_of(
      "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n") });
    // The first address is plain http and allowed; only the target of the redirect uses the other
    // scheme, so the check has to apply to redirects as well.
    auto handler = open(server.url("/a"));
    trov_test::expect_failure(
      [&] { handler->get_io_buf(0, UINT64_MAX); }, TROV_IO_HTTP_ERROR,
      "The origin " + server.url("/a") + " redirected to a scheme other than http and "
                                         "https (Protocol \"file\" not supported or "
                                         "disabled in libcurl)");
  }
  {
    // Ten replies are ready although only six are used, so it is the handler's limit that ends the
    // chain and not a server that has run out of answers.
    std::vector<scripted_reply_t> replies(
      10, reply_of("HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n"));
    scripted_http_server_t server(replies);
    auto handler = open(server.url("/a"));
    trov_test::expect_failure([&] { handler->get_io_buf(0, UINT64_MAX); },
                               TROV_IO_HTTP_ERROR,
                               "The origin " + server.url("/a") +
                                 " redirected too many times (Maximum (5) redirects followed)");
    EXPECT_EQ(server.requests().size(), 6u); // the request and 5 redirects
  }
}

TEST_F(http_test, other_schemes_are_refused)
{
  trov_test::temp_folder_t dir;
  // The file really exists, so a failure can only come from the refused scheme and not from a
  // missing file.
  std::string const path = dir.write_file("local.bin", "local bytes");
  auto handler = open("file://" + path);
  trov_test::expect_failure_containing([&] { handler->get_io_buf(0, UINT64_MAX); },
                                       TROV_IO_HTTP_ERROR,
                                       "(Protocol \"file\" not supported or disabled in "
                                       "libcurl)");
}

TEST_F(http_test, unreachable_and_malformed_urls)
{
  // Holds a loopback port on which nobody listens, so connecting fails at once and without leaving
  // the machine.
  trov_test::closed_loopback_port_t const closed;
  // Each says what failed with which origin, and libcurl's words for it.
  struct row_t
  {
    std::string url;
    std::string text;
  } const rows[] = {
    { closed.url("/a"), "No connection can be made to the origin " + closed.url("/a") +
                          " (Failed to connect to 127.0.0.1 port " +
                          std::to_string(closed.port()) },
    { "http://127.0.0.1:99999/a", "The origin's URL http://127.0.0.1:99999/a is malformed "
                                  "(URL using bad/illegal format or missing URL)" },
    { "http:///a", "The host name of the origin http:///a cannot be resolved (Could not "
                   "resolve host: a)" },
  };
  // Port 99999 is above the highest port, 65535, so the second URL does not parse. In the third,
  // libcurl skips the extra slash and takes "a" as the host name.
  for(row_t const& row : rows)
  {
    auto handler = open_impatient(row.url);
    // Only a part of the text is compared, because libcurl ends the first message with details
    // that change from run to run.
    trov_test::expect_failure_containing([&] { handler->get_io_buf(0, 10); },
                                         TROV_IO_HTTP_ERROR, row.text);
  }
  std::vector<std::string> const lines = errors();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(trov_test::starts_with(lines[0], "0 http://127.0.0.1:")) << lines[0];
}

TEST_F(http_test, stalled_server_hits_the_low_speed_limit)
{
  scripted_reply_t reply;
  // The head and 3 bytes are sent first and the other 99997 only after the pause. In between the
  // connection is open but silent, which a connect limit would not notice.
  reply.writes = { "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc",
                   std::string(99997, 'x') };
  // Fifteen seconds are far more than the one second that open_impatient allows, so the limit
  // strikes before the rest is sent.
  reply.pause_ms = 15000;
  scripted_http_server_t server({ reply }, 30);
  auto handler = open_impatient(server.url("/a"));
  trov::exception const e =
    trov_test::thrown_by([&] { handler->get_io_buf(0, UINT64_MAX); });
  // A stalled origin gives 502, unlike a transfer that keeps going past its total time, which
  // gives 504.
  EXPECT_EQ(e.get_result(), TROV_502) << e.what();
  EXPECT_EQ(std::string(e.what()).rfind("Too slow reading " + server.url("/a"), 0), 0u)
    << e.what();
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors()[0].find("too slow"), std::string::npos) << errors()[0];
}

TEST_F(http_test, truncated_replies_fail)
{
  struct row
  {
    char const* name;
    std::string reply;
    trov::io_range_t range;
  };
  // Cut after "abcde", which leaves the second part with five of its ten bytes and the body
  // without a closing separator.
  std::string truncated_part = multipart_body.substr(0, multipart_body.find("abcdefghij") + 5);
  // In the first row libcurl itself sees that the body is short. In the chunked rows the transfer
  // ends properly, so the handler has to compare what came with what Content-Range promised.
  row const rows[] = {
    { "body shorter than Content-Length",
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x'),
      { 0, 100 } },
    { "chunked body shorter than Content-Range",
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/1000\r\n"
      "Transfer-Encoding: chunked\r\n\r\n" + chunked(std::string(50, 'x')),
      { 0, 100 } },
    { "multipart part cut short",
      "HTTP/1.1 206 Partial Content\r\n"
      "Content-Type: multipart/byteranges; boundary=THIS_STRING_SEPARATES\r\n"
      "Transfer-Encoding: chunked\r\n\r\n" + chunked(truncated_part),
      { 0, 30 } },
  };
  for(row const& r : rows)
  {
    scripted_http_server_t server({ reply_of(r.reply) });
    auto handler = open(server.url("/a"));
    trov::exception const e =
      trov_test::thrown_by([&] { handler->create_io_cached_ranges({ r.range }); });
    EXPECT_EQ(e.get_result(), TROV_IO_HTTP_ERROR) << r.name << ": " << e.what();
  }
}

// An answer that does not hold the bytes asked (another range, a part
// left out) is the origin's fault: 502 naming the origin, what it sent and
// what it was asked.
TEST_F(http_test, an_answer_of_other_bytes_is_a_bad_gateway)
{
  struct row
  {
    char const* name;
    std::string reply;
    trov::io_ranges_t asked;
    char const* text; // after "The origin <url> answered "
  };
  // The first part is right and the second lies five bytes too far on: 25-34 where 20-29 was asked
  // for.
  std::string const shifted_parts =
    "--x\r\nContent-Range: bytes 0-9/100\r\n\r\n0123456789\r\n"
    "--x\r\nContent-Range: bytes 25-34/100\r\n\r\n0123456789\r\n--x--\r\n";
  // The text names only the range that was not covered. For OFFSET_END it is worked out with the
  // total from the answer: 1000 - 10 gives 990-999.
  row const rows[] = {
    { "a range 100 bytes on",
      http_reply("206 Partial Content", std::string(10, 'x'), "Content-Range: bytes 100-109/1000\r\n"),
      { { 0, 10 } }, "bytes 100-109/1000 when asked for bytes 0-9" },
    { "a shorter range",
      http_reply("206 Partial Content", std::string(5, 'x'), "Content-Range: bytes 0-4/1000\r\n"),
      { { 0, 10 } }, "bytes 0-4/1000 when asked for bytes 0-9" },
    { "a range at the end that is not there",
      http_reply("206 Partial Content", std::string(10, 'x'), "Content-Range: bytes 0-9/1000\r\n"),
      { { trov_handler_io_t::OFFSET_END, 10 } }, "bytes 0-9/1000 when asked for bytes 990-999" },
    { "one part of two moved",
      http_reply("206 Partial Content", shifted_parts,
                 "Content-Type: multipart/byteranges; boundary=x\r\n"),
      { { 0, 10 }, { 20, 10 } }, "bytes 0-9/100, bytes 25-34/100 when asked for bytes 20-29" },
  };
  for(row const& r : rows)
  {
    SCOPED_TRACE(r.name);
    scripted_http_server_t server({ reply_of(r.reply) });
    auto handler = open(server.url("/a"));
    handler->set_option("max_ranges", "0");
    // The table row is const, so prefetch gets a copy of its list.
    trov::io_ranges_t asked = r.asked;
    trov_test::expect_failure([&] { handler->prefetch(asked); }, TROV_502,
                               "The origin " + server.url("/a") + " answered " + r.text);
  }
}

// A connection closed without a byte of answer says so.
TEST_F(http_test, a_connection_closed_without_an_answer_is_told)
{
  // The server accepts the request and closes without sending anything, so there is no status to
  // report and the text has to say what happened.
  scripted_http_server_t server({ reply_of("") });
  auto handler = open(server.url("/a"));
  trov_test::expect_failure([&] { handler->get_io_buf(0, 10); }, TROV_IO_HTTP_ERROR,
                             "The origin " + server.url("/a") +
                               " closed the connection without answering (Empty reply from "
                               "server)");
}

TEST_F(http_test, bodies_that_cannot_be_placed)
{
  // "<url>" stands for the origin's URL.
  char const* const misfit =
    "The answer of the origin <url> does not fit the ranges asked (Failure writing output "
    "to destination)";
  struct row
  {
    char const* name;
    std::string reply;
    trov_result code;
    char const* text;
  };
  // The length 4294967296 is 2^32, one more than 32 bits can hold; cut to 32 bits it would become
  // 0 and look harmless. The value must be compared with the 10 bytes asked for in its full width.
  row const rows[] = {
    { "more bytes than the range",
      http_reply("206 Partial Content", std::string(20, 'x'),
                 "Content-Range: bytes 0-9/100\r\n"),
      TROV_IO_HTTP_ERROR, misfit },
    { "Content-Range without total",
      http_reply("206 Partial Content", std::string(10, 'x'),
                 "Content-Range: bytes 0-9\r\n"),
      TROV_IO_HTTP_ERROR, misfit },
    { "Content-Range with letters",
      http_reply("206 Partial Content", std::string(10, 'x'),
                 "Content-Range: bytes 0-9x/100\r\n"),
      TROV_415, "Invalid character conversion (9x)" },
    { "Content-Length with letters",
      "HTTP/1.1 200 OK\r\nContent-Length: 10x\r\n\r\n0123456789",
      TROV_415, "Invalid character conversion (10x)" },
    { "Content-Length beyond 32 bits",
      "HTTP/1.1 206 Partial Content\r\nContent-Length: 4294967296\r\n\r\n0123456789",
      TROV_502, "The origin sent a body of 4294967296 bytes: more than the 10 bytes asked for" },
  };
  for(row const& r : rows)
  {
    scripted_http_server_t server({ reply_of(r.reply) });
    auto handler = open(server.url("/a"));
    trov::exception const e =
      trov_test::thrown_by([&] { handler->create_io_cached_ranges({ { 0, 10 } }); });
    EXPECT_EQ(e.get_result(), r.code) << r.name;
    std::string text = r.text;
    // The port of the loopback server is known only at run time, so the marker of five characters
    // is replaced here and not in the table.
    if(std::size_t const at = text.find("<url>"); at != std::string::npos)
      text.replace(at, 5, server.url("/a"));
    EXPECT_EQ(std::string(e.what()), text) << r.name;
  }
}

TEST_F(http_test, last_modified_dates)
{
  struct row
  {
    char const* header;
    char const* expected;
  };
  // Two rows hold a date the handler does not take over and so expect the value of the row before.
  // The last row brings another date, which shows that the value can still change after that.
  row const rows[] = {
    { "Sun, 06 Nov 1994 08:49:37 GMT", "784111777000000" },
    { "Sunday, 06-Nov-94 08:49:37 GMT", "784111777000000" }, // kept from before
    { "Sun Nov  6 08:49:37 1994", "784111777000000" },
    { "Sun, 06 Foo 1994 08:49:37 GMT", "784111777000000" },
    { "Thu, 01 Jan 2015 00:00:00 GMT", "1420070400000000" },
  };
  std::vector<scripted_reply_t> replies;
  for(row const& r : rows)
    replies.push_back(reply_of(http_reply(
      "200 OK", "abc", "Last-Modified: " + std::string(r.header) + "\r\n")));
  scripted_http_server_t server(replies);
  // One handler goes through all the rows, since keeping an earlier value can only be seen across
  // requests.
  auto handler = open(server.url("/a"));
  std::string value;
  EXPECT_EQ(handler->stat("last_modified", value), TROV_OK);
  EXPECT_EQ(value, "0");
  for(row const& r : rows)
  {
    // Called directly so that each row sends a request; a cached range would leave the remaining
    // replies unused.
    EXPECT_EQ(handler->create_io_cached_ranges({ { 0, UINT32_MAX } }).size(), 1u)
      << r.header;
    handler->stat("last_modified", value);
    EXPECT_EQ(value, r.expected) << r.header;
  }
}

TEST_F(http_test, flush_posts_the_buffer)
{
  struct row
  {
    std::string reply;
    int reply_size; // -1: no buffer comes back
  };
  // The answer to a POST may have a body of known length, none at all, or one in chunks. These are
  // the cases in which a buffer does or does not come back.
  row const rows[] = {
    { http_reply("200 OK", std::string(20, 'r')), 20 },
    { http_reply("201 Created", ""), -1 },
    { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked("chunky"), 6 },
  };
  for(row const& r : rows)
  {
    scripted_http_server_t server({ reply_of(r.reply) });
    auto handler = open(server.url("/upload"), {}, trov::io_mode_write);
    // In write mode this allocates zeroed memory and sends nothing. The only request of the test
    // is the one that flush makes, as the count below shows.
    trov::io_buf_ptr buf = handler->get_io_buf(0, 1000);
    ASSERT_EQ(buf->size(), 1000u);
    EXPECT_EQ(bytes_of(*buf), std::string(1000, '\0'));
    std::string const payload = pattern(1000);
    std::copy(payload.begin(), payload.end(), buf->data());
    // Asking again finds the buffer made before.
    EXPECT_EQ(handler->get_io_buf(0, 1000)->range_, buf->range_);

    // flush replaces the caller's pointer: with a buffer holding the answer's body, or with null
    // when the answer had none. The bytes posted are no longer reachable through it.
    handler->flush(buf);
    std::vector<recorded_request_t> const requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/upload");
    EXPECT_EQ(requests[0].body, payload);
    EXPECT_FALSE(requests[0].has_header("Range"));
    if(r.reply_size < 0)
      EXPECT_EQ(buf, nullptr);
    else
    {
      ASSERT_NE(buf, nullptr);
      EXPECT_EQ(buf->offset_, 0u);
      EXPECT_EQ(buf->size(), uint32_t(r.reply_size));
      std::string value;
      // The body of the answer counts as one read of its own size, although the handler was opened
      // for writing.
      handler->stat("total_reads", value);
      EXPECT_EQ(value, "1");
      handler->stat("total_read", value);
      EXPECT_EQ(value, std::to_string(r.reply_size));
    }
  }
}

TEST_F(http_test, flush_failure_is_thrown)
{
  scripted_http_server_t server({ reply_of(http_reply("403 Forbidden", "no")) });
  auto handler = open(server.url("/upload"), {}, trov::io_mode_write);
  trov::io_buf_ptr buf = handler->get_io_buf(0, 10);
  trov_test::expect_failure([&] { handler->flush(buf); }, TROV_403,
                             "HTTP 403 for " + server.url("/upload"));
}

TEST_F(http_test, write_mode_takes_one_buffer_from_the_start)
{
  // No request is made in this test, so the address needs no server behind it.
  auto handler = open("http://127.0.0.1:1/upload", {}, trov::io_mode_write);
  // An empty list returns before the checks for exactly one range, so asking for nothing is
  // allowed in write mode as well.
  EXPECT_TRUE(handler->create_io_cached_ranges({}).empty());
  // A POST carries a single body, so there can be one buffer only. It has to start at 0, because
  // no offset is sent along, and to have a definite size, because it is allocated at once.
  trov_test::expect_check(
    [&] { handler->create_io_cached_ranges({ { 0, 10 }, { 10, 10 } }); },
    TROV_500, "io_ranges.size() == 1", "{anonymous}::http_handler_t::create_io_cached_ranges");
  trov_test::expect_check(
    [&] { handler->create_io_cached_ranges({ { 5, 10 } }); }, TROV_500,
    "io_range.first == 0", "{anonymous}::http_handler_t::create_io_cached_ranges");
  trov_test::expect_check(
    [&] { handler->create_io_cached_ranges({ { 0, UINT32_MAX } }); }, TROV_500,
    "io_range.second != UINT32_MAX", "{anonymous}::http_handler_t::create_io_cached_ranges");
}

TEST_F(http_test, options_and_statistics)
{
  // Names under .invalid do not resolve, and none has to: options and statistics answer without
  // any transfer.
  auto handler = open("http://example.invalid:8080/a/b.ism?x=1");
  std::string value;
  EXPECT_EQ(handler->stat("effective_url", value), TROV_OK);
  // Until a transfer has been redirected, the effective address is the one the handler was opened
  // with.
  EXPECT_EQ(value, "http://example.invalid:8080/a/b.ism?x=1");
  EXPECT_EQ(handler->stat("last_modified", value), TROV_OK);
  EXPECT_EQ(value, "0");
  value = "kept";
  EXPECT_EQ(handler->stat("no_such_statistic", value), TROV_NOP);
  EXPECT_EQ(value, "kept");
  EXPECT_EQ(handler->stat("total_reads", value), TROV_OK);
  EXPECT_EQ(value, "0");

  // An unknown option is accepted and ignored, while an unknown statistic answers TROV_NOP and
  // leaves the value as it was.
  EXPECT_EQ(handler->set_option("no_such_option", "1"), TROV_OK);
  // The value must be a number, and a wrong one is reported when the option is set rather than at
  // the next transfer.
  trov_test::expect_failure([&] { handler->set_option("max_ranges", "two"); },
                             TROV_415, "Invalid character conversion (two)");

  // Cookies given by option and list.
  EXPECT_EQ(handler->set_option("cookielist",
                                "Set-Cookie: token=abc; domain=example.invalid"),
            TROV_OK);
  value.clear();
  EXPECT_EQ(handler->stat("cookielist", value), TROV_OK);
  // A cookie handed over in header form comes back in the tab-separated form, which shows that it
  // was parsed and not just stored as text.
  EXPECT_NE(value.find("token\tabc\n"), std::string::npos) << value;
}

TEST_F(http_test, headers_are_sent_and_secrets_never_logged)
{
  scripted_reply_t reply = reply_of(http_reply("200 OK", "abc"));
  scripted_http_server_t server({ reply });
  std::string const authorization =
    "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240101/us-east-1/s3/aws4_request,"
    "SignedHeaders=host;x-amz-content-sha256;x-amz-date,Signature=deadbeefsecret";
  trov::http_headers_t headers{ { "Authorization", authorization },
                                { "x-amz-date", "20240101T000000Z" } };
  auto handler = open(server.url("/b/key.mp4?X-Amz-Credential=AKIDQUERY/2024"
                                 "&X-Amz-Signature=querysecret&keep=1"),
                      headers);
  handler->set_option("cookie", "sid=cookiesecret");
  handler->create_io_cached_ranges({ { 0, 3 } });

  // The server must get every secret unchanged, because masking is meant for the log alone; a
  // masked header on the wire would break the signature.
  recorded_request_t const request = server.requests().at(0);
  EXPECT_EQ(request.header("Authorization"), authorization);
  EXPECT_EQ(request.header("x-amz-date"), "20240101T000000Z");
  EXPECT_EQ(request.header("Cookie"), "sid=cookiesecret");
  EXPECT_NE(request.target.find("X-Amz-Signature=querysecret"), std::string::npos);

  std::string const log = log_text();
  for(char const* secret :
      { "deadbeefsecret", "AKIDEXAMPLE", "AKIDQUERY", "querysecret", "cookiesecret" })
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  // Headers that hold no secret are logged in full, and in a signed URL only the values of the
  // secret arguments are masked, so the log still tells what was asked.
  EXPECT_NE(log.find("adding header=Authorization: <redacted>\n"), std::string::npos) << log;
  EXPECT_NE(log.find("adding header=x-amz-date: 20240101T000000Z\n"), std::string::npos) << log;
  EXPECT_NE(log.find("GET " + server.url("/b/key.mp4?X-Amz-Credential=<redacted>"
                                         "&X-Amz-Signature=<redacted>&keep=1") + " 0-2\n"),
            std::string::npos) << log;
  // The result line gives the status, the masked address and in parentheses the number of bytes
  // received.
  EXPECT_NE(log.find("200 " + server.url("/b/key.mp4?X-Amz-Credential=<redacted>"
                                         "&X-Amz-Signature=<redacted>&keep=1") + " (3)\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("> Authorization: <redacted>"), std::string::npos) << log;
}

TEST_F(http_test, s3_signed_requests_keep_their_secrets_out_of_the_log)
{
  std::string const access_key = "AKIAQUILLONTESTKEY";
  std::string const secret_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  uint64_t const now = 1700000000;
  enum form_t { v2_query, v2_headers, v4_query, v4_headers };
  // A signature can sit in the query or in a header, in two versions each, and each of the four
  // forms hides its secret in a different place.
  for(form_t form : { v2_query, v2_headers, v4_query, v4_headers })
  {
    // Each form starts with an empty log, so that a finding belongs to the form named in the
    // message.
    log_.clear();
    scripted_http_server_t server({ reply_of(http_reply("200 OK", "abc")) });
    trov::url_t url(server.url("/bucket/key.mp4?part=1"));
    trov::http_headers_t headers;
    // The query forms change url in place and leave headers empty. The header forms leave url
    // alone and return what has to be sent. The check of the request below tells them apart by
    // headers.empty().
    switch(form)
    {
    case v2_query: trov::add_s3_v2_signature(url, secret_key, access_key, now); break;
    case v2_headers:
      headers = trov::get_s3_v2_headers(url, secret_key, access_key, now);
      break;
    case v4_query:
      trov::add_s3_v4_signature(url, secret_key, access_key, "eu-west-1", now);
      break;
    case v4_headers:
      headers = trov::get_s3_v4_headers(url, secret_key, access_key, "eu-west-1", now);
      break;
    }
    // The secrets of this request: the signature and the key id.
    std::vector<std::string> secrets{ access_key, secret_key };
    for(auto const& arg : url.args_)
    {
      if(arg.first == "Signature" || arg.first == "X-Amz-Signature")
        secrets.push_back(arg.second);
    }
    // The signature is the end of the header's value, after the last ':' in version 2 and the last
    // '=' in version 4. Version 2 cannot use '=', since base64 text may itself end with that
    // character.
    for(auto const& header : headers)
    {
      if(header.first == "Authorization")
        secrets.push_back(header.second.substr(header.second.rfind(form == v2_headers ? ':' : '=') + 1));
    }
    // Two keys and one signature. With fewer, the signature was not found above, and the search of
    // the log would pass without having looked for it.
    ASSERT_EQ(secrets.size(), 3u) << form;

    auto handler = create_handler_io_http(&context_, url, headers, trov::io_mode_read);
    auto made = handler->create_io_cached_ranges({ { 0, 3 } });
    EXPECT_EQ(bytes_of(*made.at(0)), "abc");

    recorded_request_t const request = server.requests().at(0);
    // Shows that the signature really travelled, so that its absence from the log comes from
    // masking and not from an unsigned request.
    if(headers.empty())
      EXPECT_NE(request.target.find(form == v2_query ? "&Signature=" : "&X-Amz-Signature="),
                std::string::npos) << request.target;
    else
      EXPECT_EQ(request.header("Authorization"), headers[0].second);

    std::string const log = log_text();
    // Shows that the transfer was logged at all; an empty log would contain no secrets either.
    EXPECT_NE(log.find("200 "), std::string::npos) << log;
    for(std::string const& secret : secrets)
      EXPECT_EQ(log.find(secret), std::string::npos) << form << ": " << secret << " in\n" << log;
  }
}

TEST_F(http_test, quiet_below_debug_level)
{
  // The level is lowered before the handler is opened, since adding headers is logged too. At info
  // a successful transfer leaves no line.
  context_.log_level_ = trov::log_level_info;
  scripted_http_server_t server({ reply_of(http_reply("200 OK", "abc")) });
  auto handler = open(server.url("/a"), { { "X-Test", "1" } });
  handler->create_io_cached_ranges({ { 0, 3 } });
  EXPECT_TRUE(log_.empty()) << log_text();
}

TEST(http_redact, masks_secrets_line_by_line)
{
  struct row
  {
    char const* text;
    char const* expected;
  };
  // A header's secret reaches to the end of its line. A query value stops at the next '&', ',',
  // '#' or space, so "Signature=abc#frag" keeps "#frag". Names are compared whole and without
  // regard to case, which leaves "Signatures" and "NoSignature" untouched.
  row const rows[] = {
    { "Authorization: AWS AKID:c2lnbmF0dXJl", "Authorization: <redacted>" },
    { "authorization:Bearer x", "authorization: <redacted>" },
    { "Proxy-Authorization: Basic dXNlcjpwYXNz", "Proxy-Authorization: <redacted>" },
    { "Cookie: a=1; b=2", "Cookie: <redacted>" },
    { "set-cookie: a=1; Path=/", "set-cookie: <redacted>" },
    { "X-Amz-Security-Token: tok", "X-Amz-Security-Token: <redacted>" },
    { "x-amz-date: 20240101T000000Z", "x-amz-date: 20240101T000000Z" },
    { "GET /k?AWSAccessKeyId=AKID&Expires=900&Signature=ab%2Bcd HTTP/1.1",
      "GET /k?AWSAccessKeyId=<redacted>&Expires=900&Signature=<redacted> HTTP/1.1" },
    { "http://h/k?x-amz-signature=abc#frag", "http://h/k?x-amz-signature=<redacted>#frag" },
    { "Credential=AKID/x/y,SignedHeaders=host,Signature=abc",
      "Credential=<redacted>,SignedHeaders=host,Signature=<redacted>" },
    { "Added cookie sid=\"secret\" for domain h, path /, expire 0",
      "Added cookie <redacted>" },
    { "Signatures=kept&NoSignature=kept", "Signatures=kept&NoSignature=kept" },
    // The user information of a URL: name and password, wherever the URL
    // stands in the line; an '@' in a password, path or query is no host.
    { "http://user:pa55word@h/k", "http://<redacted>@h/k" },
    { "GET https://AKID:se@cr@et@h:8080/p?q=1 HTTP/1.1",
      "GET https://<redacted>@h:8080/p?q=1 HTTP/1.1" },
    { "http://only-user@h", "http://<redacted>@h" },
    { "from http://a:b@h/x to http://c:d@i?x=1", "from http://<redacted>@h/x to http://<redacted>@i?x=1" },
    { "http://u:p@h/k?X-Amz-Signature=abc",
      "http://<redacted>@h/k?X-Amz-Signature=<redacted>" },
    { "http://h/a@b?c=d@e#f@g", "http://h/a@b?c=d@e#f@g" },
    { "mail user@host, file:///m/a@b.mp4", "mail user@host, file:///m/a@b.mp4" },
    { "line one\nAuthorization: x\r\nline three",
      "line one\nAuthorization: <redacted>\nline three" },
    { "", "" },
  };
  for(row const& r : rows)
    EXPECT_EQ(trov::redact_http_text(r.text), r.expected) << r.text;
}

} // namespace

namespace {

// A server that answers with `head` and then `block` again and again until
// its client closes the connection; cut() counts the connections so ended.
class endless_server_t
{
public:
  endless_server_t(std::string head, std::string block, int pause_ms = 0)
    : head_(std::move(head)),
      block_(std::move(block)),
      pause_ms_(pause_ms),
      server_([this](trov_test::loopback_connection_t& connection) { serve(connection); },
              120)
  {
  }

  // The path only makes the address complete; serve() answers any request with the same head and
  // block.
  std::string url(std::string const& path) const { return server_.url(path); }

  // Waits (at most `ms`) until the first connection has ended; true when
  // its client cut it.
  bool cut_by_client(int ms) { return server_.wait_for_finished(1, ms) && cut_ == 1; }

  // True once a reply has begun.
  bool answering() const { return answering_; }

private:
  void serve(trov_test::loopback_connection_t& connection)
  {
    recorded_request_t request;
    // If the request cannot be read or the head cannot be sent, the connection ends without
    // counting as cut, since no endless body was under way.
    if(!connection.read_head(request) || !connection.send(head_))
      return;
    answering_ = true;
    // send fails once the client has closed the connection, and that is the only way out of this
    // loop besides the server being stopped.
    while(connection.send(block_))
    {
      if(pause_ms_ != 0)
        connection.pause(pause_ms_);
    }
    // Tells the two reasons for leaving the loop apart: while the server is still running, it must
    // have been the client that closed.
    if(connection.running())
      ++cut_;
  }

  std::string const head_;
  std::string const block_;
  int const pause_ms_;
  // Written by the thread that serves the connection and read by the test's thread, hence atomic.
  std::atomic<int> cut_{ 0 };
  std::atomic<bool> answering_{ false };
  // Declared last because its thread calls serve(): the members above exist before it starts, and
  // they are destroyed only after it has gone.
  trov_test::loopback_server_t server_;
};

// Without a length or chunks the body ends only when the connection closes, which this server does
// not do by itself.
std::string const endless_200 =
  "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n";

} // namespace

// What a reply may bring is bounded by what was asked: a range is read up to
// its length from a 200 that never ends, and the transfer stops there; a
// whole resource without end, or a part larger than asked, is refused with
// 502. The server sees its connection closed every time.
TEST_F(http_test, endless_replies_are_cut_at_what_was_asked)
{
  std::string const block = pattern(65536);
  {
    endless_server_t server("HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\n", block);
    auto handler = open(server.url("/a"));
    // The range ends at 70000 + 65536 = 135536, a tiny part of the four billion bytes announced.
    // The handler has to stop there by itself, since the server goes on.
    trov::io_buf_ptr const buf = handler->get_io_buf(70000, 65536);
    EXPECT_EQ(buf->range_->offset_, 70000u);
    EXPECT_EQ(buf->range_->size_, 65536u);
    // The body repeats every 65536 bytes, so offset 70000 falls on position 4464 of a block, and
    // two blocks joined together hold the whole range.
    EXPECT_EQ(bytes_of(*buf), (block + block).substr(70000 - 65536, 65536));
    // The size comes from the announced length, although almost none of it was received.
    EXPECT_EQ(handler->size(), 4000000000u);
    EXPECT_TRUE(server.cut_by_client(10000));
  }
  struct row_t
  {
    char const* what;
    std::string head;
    trov::io_range_t range;
    char const* text;
  };
  // The bound is what was asked for where that is known, and 67108864 bytes, which is 64 * 1024 *
  // 1024, where no length is. The length 4294967295 still fits 32 bits, so only the comparison
  // with the 65536 bytes asked for can refuse it.
  row_t const rows[] = {
    { "whole resource", endless_200, { 0, UINT32_MAX },
      "The origin sent a longer body: more than the 67108864 bytes asked for" },
    { "whole resource of unknown length for a range", endless_200, { 0, 10 },
      "The origin answered a range with a whole resource of unknown length longer than "
      "67108864 bytes" },
    { "range without end", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/*\r\n"
                           "Connection: close\r\n\r\n", { 0, 10 },
      "does not fit the ranges asked" },
    { "part larger than asked",
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4294967294/4294967295\r\n\r\n",
      { 0, 65536 }, "The origin sent a range of 4294967295 bytes: more than the 65536 bytes "
                    "asked for" },
    { "multipart line without end",
      "HTTP/1.1 206 Partial Content\r\n"
      "Content-Type: multipart/byteranges; boundary=x\r\n\r\n", { 0, 10 },
      "The origin sent a multipart line without end" },
  };
  for(row_t const& r : rows)
  {
    SCOPED_TRACE(r.what);
    // A block of nothing but 'x' contains no line break, so as multipart it is a single header
    // line that keeps growing.
    endless_server_t server(r.head, std::string(65536, 'x'));
    auto handler = open(server.url("/a"));
    trov::exception const e =
      trov_test::thrown_by([&] { handler->create_io_cached_ranges({ r.range }); });
    EXPECT_NE(std::string(e.what()).find(r.text), std::string::npos) << e.what();
    // Refusing is not enough: the connection has to be closed as well, or the origin would go on
    // sending to nobody.
    EXPECT_TRUE(server.cut_by_client(10000));
  }
}

// The status of an error decides; its page, endless here, is not read.
TEST_F(http_test, an_endless_error_page_is_not_read)
{
  endless_server_t server("HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n",
                          std::string(65536, 'x'));
  auto handler = open(server.url("/a"));
  trov_test::expect_failure([&] { handler->get_io_buf(0, 10); }, TROV_404,
                             "HTTP 404 for " + server.url("/a"));
  EXPECT_TRUE(server.cut_by_client(10000));
}

// A transfer that goes on past its time is 504, fast enough as it is.
TEST_F(http_test, a_transfer_longer_than_its_bound_is_a_gateway_timeout)
{
  // One byte every 100 milliseconds is about ten bytes a second, so the announced million bytes
  // would take more than a day.
  endless_server_t server("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "x",
                          100);
  auto handler = open(server.url("/a"));
  // Ten bytes a second stay above the low-speed limit of one, which therefore does not strike.
  // Only the total time of one second can end this transfer.
  handler->set_option("timeout", "1");
  handler->set_option("low_speed_limit", "1");
  handler->set_option("low_speed_time", "60");
  trov::exception const e =
    trov_test::thrown_by([&] { handler->get_io_buf(0, UINT64_MAX); });
  EXPECT_EQ(e.get_result(), TROV_504) << e.what();
  EXPECT_EQ(std::string(e.what()).rfind("Timed out reading " + server.url("/a"), 0), 0u)
    << e.what();
}

// The bounds of the request's configuration reach the handler.
TEST_F(http_test, the_contexts_remote_bounds_are_taken)
{
  endless_server_t server("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", "x",
                          100);
  // The same bounds as in the test before, but taken from the context. No option is set on the
  // handler, so a 504 shows that they arrived.
  context_.remote_timeout_ = 1;
  context_.remote_low_speed_limit_ = 1;
  context_.remote_low_speed_time_ = 60;
  auto handler = open(server.url("/a"));
  trov::exception const e =
    trov_test::thrown_by([&] { handler->get_io_buf(0, UINT64_MAX); });
  EXPECT_EQ(e.get_result(), TROV_504) << e.what();
}

// A transfer for a client that has gone is stopped, and says why.
TEST_F(http_test, a_transfer_stops_when_the_client_has_gone)
{
  // The client goes once the origin has begun its answer.
  static endless_server_t* origin = nullptr;
  // The callback is a plain function pointer, so the lambda cannot capture anything. It reaches
  // its data through static variables, which are reset here in case the test runs more than once
  // in a process.
  static std::atomic<int> asked{ 0 };
  asked = 0;
  // The answer turns to "gone" only after the origin has begun to reply, so the transfer is
  // stopped in its middle and not before it starts.
  context_.client_gone_callback_ = [](mp4_process_context_t*) {
    ++asked;
    return origin->answering();
  };
  endless_server_t server("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n",
                          std::string(1, 'x'), 10);
  // Set before the transfer begins, because the callback follows this pointer without checking it.
  origin = &server;
  auto handler = open(server.url("/a"));
  trov::exception const e = trov_test::thrown_by([&] { handler->get_io_buf(0, UINT64_MAX); });
  // The same code as for a faulty origin, so the text is what tells the two apart.
  EXPECT_EQ(e.get_result(), TROV_502) << e.what();
  EXPECT_EQ(std::string(e.what()).rfind("The client went away", 0), 0u) << e.what();
  EXPECT_GT(asked.load(), 0);
  // Waits for the connection to end while the server still exists. The origin must see it closed
  // as soon as the client is gone.
  EXPECT_TRUE(server.cut_by_client(10000));
  // The server is local to this test, so the static pointer must not keep its address after the
  // end.
  origin = nullptr;
}
