// Downloads through the web server: with KvxEnableSubreq and an
// IsmProxyPass mapping, the core's download callback fetches a byte range of
// a file that a second httpd serves, through mod_proxy; the internal URI is
// served to this module's own sub-requests only. Every log line of the run,
// at trace level, is free of the credentials the client sent. A remote
// server that drops the connection before it answers is asked twice more,
// then the download fails. A range whose total is "*" reports no total.

#include "module_test_util.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using trov_test::http_request;
using trov_test::httpd_fixture_t;
using trov_test::loopback_connection_t;
using trov_test::loopback_server_t;
using trov_test::recorded_request_t;
using trov_test::scripted_pattern;

class mod_quillon_subreq : public ::testing::Test
{
protected:
  void SetUp() override
  {
    QUILLON_REQUIRE_HTTPD();
    origin_.write_document("media/data.mp4", scripted_pattern(5000));
    ASSERT_TRUE(origin_.start()) << origin_.last_error();

    edge_.load_module_file("quillon_module", QUILLON_SCRIPTED_MODULE_FILE);
    edge_.add_module("proxy_module", "mod_proxy.so");
    edge_.add_module("proxy_http_module", "mod_proxy_http.so");
    edge_.set_log_level("warn quillon:trace1");
    edge_.add_config("<Location /remote>\n"
                     "  KvxHandleIsm On\n"
                     "  KvxEnableSubreq On\n"
                     "</Location>\n"
                     "<Directory \"" + edge_.document_root() + "/remote\">\n"
                     "  IsmProxyPass " + origin_.url("/media/") + "\n"
                     "</Directory>\n"
                     "<Location /dropping>\n"
                     "  KvxHandleIsm On\n"
                     "  KvxEnableSubreq On\n"
                     "</Location>\n"
                     "<Directory \"" + edge_.document_root() + "/dropping\">\n"
                     "  IsmProxyPass " + dropping_.url("/media/") + "\n"
                     "</Directory>\n"
                     "<Location /open>\n"
                     "  KvxHandleIsm On\n"
                     "  KvxEnableSubreq On\n"
                     "</Location>\n"
                     "<Directory \"" + edge_.document_root() + "/open\">\n"
                     "  IsmProxyPass " + open_total_.url("/media/") + "\n"
                     "</Directory>");
    ASSERT_TRUE(edge_.start()) << edge_.last_error();
  }

  void TearDown() override
  {
    trov_test::expect_no_crash(edge_);
    trov_test::expect_no_crash(origin_);
  }

  httpd_fixture_t origin_;
  // Reads each request and closes the connection without a word.
  loopback_server_t dropping_{ [](loopback_connection_t& connection) {
    recorded_request_t request;
    connection.read_head(request);
  } };
  // Answers every request with ten bytes whose range gives no total.
  loopback_server_t open_total_{ [](loopback_connection_t& connection) {
    recorded_request_t request;
    if(connection.read_head(request))
      connection.send("HTTP/1.1 206 Partial Content\r\n"
                      "Content-Range: bytes 0-9/*\r\n"
                      "Content-Length: 10\r\nConnection: close\r\n\r\n0123456789");
  } };
  httpd_fixture_t edge_;
};

TEST_F(mod_quillon_subreq, ranges_are_fetched_through_the_proxy)
{
  std::string const data = scripted_pattern(5000);
  auto const part = http_request(edge_.url("/remote/data.mp4/fetch?offset=1000&size=500"));
  EXPECT_EQ(part.status, 200) << edge_.error_log();
  EXPECT_EQ(part.body, data.substr(1000, 500));
  EXPECT_EQ(part.header("x-kvx-info1"), "status=206 offset=1000 size=500 total=5000");

  auto const tail = http_request(edge_.url("/remote/data.mp4/fetch?offset=4990"));
  EXPECT_EQ(tail.body, data.substr(4990));
  EXPECT_EQ(tail.header("x-kvx-info1"), "status=206 offset=4990 size=10 total=5000");

  auto const whole = http_request(edge_.url("/remote/data.mp4/fetch"));
  EXPECT_EQ(whole.body, data);
  EXPECT_EQ(whole.header("x-kvx-info1"), "status=200 offset=0 size=5000 total=5000");

  // The origin saw the ranges, and never the client.
  std::string const origin_log = origin_.access_log();
  EXPECT_NE(origin_log.find("GET /media/data.mp4 HTTP/1.1 bytes=1000-1499 206"),
            std::string::npos)
    << origin_log;
  EXPECT_NE(origin_log.find("GET /media/data.mp4 HTTP/1.1 bytes=4990- 206"),
            std::string::npos)
    << origin_log;
  EXPECT_NE(origin_log.find("GET /media/data.mp4 HTTP/1.1 - 200"), std::string::npos)
    << origin_log;

  auto const missing = http_request(edge_.url("/remote/none.mp4/fetch"));
  EXPECT_EQ(missing.status, 502);
  EXPECT_EQ(missing.header("x-kvx-info1").rfind("status=404 ", 0), 0u)
    << missing.header("x-kvx-info1");
}

// A remote server that does not know its resource's length ("bytes 0-9/*")
// gives no total: the core is told none (0), not that the resource ends
// with the range.
TEST_F(mod_quillon_subreq, a_range_without_a_total_reports_none)
{
  ASSERT_NE(open_total_.port(), 0);
  auto const answer = http_request(edge_.url("/open/data.mp4/fetch?size=10"));
  EXPECT_EQ(answer.status, 200) << edge_.error_log();
  EXPECT_EQ(answer.body, "0123456789");
  EXPECT_EQ(answer.header("x-kvx-info1"), "status=206 offset=0 size=10 total=0");
}

TEST_F(mod_quillon_subreq, a_dropped_connection_is_tried_three_times_then_fails)
{
  ASSERT_NE(dropping_.port(), 0);
  auto const answer = http_request(edge_.url("/dropping/data.mp4/fetch?size=10"));
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.header("x-kvx-info1").rfind("status=502 ", 0), 0u)
    << answer.header("x-kvx-info1");
  EXPECT_EQ(dropping_.accepted(), 3);
  std::string const log = edge_.error_log();
  for(char const* retry : { "keepalive race condition, retry 1",
                            "keepalive race condition, retry 2" })
    EXPECT_NE(log.find(retry), std::string::npos) << retry << "\n" << log;
  EXPECT_EQ(log.find("keepalive race condition, retry 3"), std::string::npos) << log;
}

TEST_F(mod_quillon_subreq, the_internal_uri_is_not_served_to_outside_requests)
{
  std::string const target = origin_.url("/media/data.mp4");
  for(std::string const& path :
      { "/kvx_internal_subreq?" + target, "/remote/kvx_internal_subreq?" + target,
        std::string("/kvx_internal_subreq?") })
  {
    SCOPED_TRACE(path);
    auto const answer = http_request(edge_.url(path));
    EXPECT_EQ(answer.status, 404);
    EXPECT_NE(answer.body.find("Not Found"), std::string::npos);
  }
  EXPECT_EQ(origin_.access_log().find("data.mp4"), std::string::npos)
    << origin_.access_log();
}

TEST_F(mod_quillon_subreq, no_credential_reaches_the_error_log)
{
  auto const answer = http_request(
    edge_.url("/remote/data.mp4/fetch?size=10&X-Amz-Signature=sig0123456789abcdef"
              "&Signature=othersig424242&X-Amz-Security-Token=tok31415926"),
    "-H 'Authorization: Bearer s3cr3t-bearer-token' "
    "-H 'Proxy-Authorization: Basic cHJveHk6cGFzc3dvcmQ=' "
    "-H 'Cookie: session=c00kie-value-99' "
    "-H 'X-Amz-Security-Token: tok27182818'");
  EXPECT_EQ(answer.status, 200);
  std::string const log = edge_.error_log();
  // The trace dump of the request and of the sub-request ran.
  EXPECT_NE(log.find("request_rec at"), std::string::npos);
  EXPECT_NE(log.find("headers_in={"), std::string::npos);
  EXPECT_NE(log.find("<redacted>"), std::string::npos);
  for(char const* secret :
      { "s3cr3t-bearer-token", "cHJveHk6cGFzc3dvcmQ=", "c00kie-value-99", "tok27182818",
        "sig0123456789abcdef", "othersig424242", "tok31415926" })
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

} // namespace
