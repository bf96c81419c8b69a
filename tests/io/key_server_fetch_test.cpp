#include "io/key_server_fetch.h"

#include "core/mp4_uri.h"

#include "support/loopback_server.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

// The rules of key servers over plain http on loopback (the installation's
// switch on), where a scripted server shows each way a key server can fail;
// TLS and the switch off are checked against the module with a real HTTPS
// key server in tests/integration.

namespace {

using namespace trov_test;

// A token in the path and the query, as key servers are often addressed:
// no failure text may show it.
char const token[] = "tok3nSECRET77";

std::string target() { return std::string("/keys/") + token + "/doc?auth=" + token; }

trov::key_server_rules_t loopback_rules()
{
  trov::key_server_rules_t rules;
  rules.allow_http_ = true;
  rules.timeout_ms_ = 800;
  rules.max_size_ = 1000;
  return rules;
}

std::string text_of(std::vector<uint8_t> const& bytes)
{
  return std::string(bytes.begin(), bytes.end());
}

std::string fetch(scripted_http_server_t const& server,
                  trov::key_server_rules_t const& rules = loopback_rules())
{
  return text_of(trov::fetch_key_server_document(
    nullptr, trov::url_t(server.url(target())), rules));
}

std::string redirect_to(std::string const& location)
{
  return http_reply("302 Found", "", "Location: " + location + "\r\n");
}

TEST(key_server_fetch, a_200_answer_is_the_document_and_same_server_redirects_are_followed)
{
  std::string const document = "<cpix:CPIX/>";
  scripted_http_server_t server({ reply_of(redirect_to("/moved?x=1")),
                                  reply_of(http_reply("200 OK", document)) });
  EXPECT_EQ(fetch(server), document);
  auto const requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, target());
  EXPECT_EQ(requests[1].target, "/moved?x=1");

  // Exactly the cap is still a document.
  std::string const full(1000, 'x');
  scripted_http_server_t at_cap({ reply_of(http_reply("200 OK", full)) });
  EXPECT_EQ(fetch(at_cap), full);
}

TEST(key_server_fetch, failures_answer_502_naming_the_server_only)
{
  std::string const big(1001, 'x');
  scripted_reply_t stalled;
  stalled.writes = { "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "<a/>" };
  stalled.pause_ms = 5000;
  // A server that answers with a body of no stated length, closing at its
  // end: the cap holds while the bytes arrive.
  scripted_reply_t endless;
  endless.writes = { "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" };
  for(int i = 0; i != 20; ++i)
    endless.writes.push_back(std::string(100, 'y'));

  struct case_t
  {
    char const* name;
    std::vector<scripted_reply_t> replies;
    char const* reason;
    std::size_t requests;
  };
  std::vector<case_t> const cases = {
    { "not found", { reply_of(http_reply("404 Not Found", "no")) },
      "answered HTTP 404", 1 },
    { "server error", { reply_of(http_reply("500 Oops", "no")) },
      "answered HTTP 500", 1 },
    { "no content", { reply_of(http_reply("204 No Content", "")) },
      "answered HTTP 204", 1 },
    { "partial", { reply_of(http_reply("206 Partial Content", "<a/>",
                                       "Content-Range: bytes 0-3/9\r\n")) },
      "answered HTTP 206", 1 },
    { "stated length over the cap",
      { reply_of(http_reply("200 OK", big)) },
      "document larger than 1000 bytes", 1 },
    { "body without length over the cap", { endless },
      "document larger than 1000 bytes", 1 },
    { "redirect to another host name",
      { reply_of(redirect_to("http://localhost:1/elsewhere")) },
      "redirect to another server refused", 1 },
    { "redirect to another scheme",
      { reply_of(redirect_to("https://127.0.0.1/elsewhere")) },
      "redirect to another server refused", 1 },
    { "redirect to a location that is not a URL",
      { reply_of(redirect_to("/docs/%zz")) },
      "redirect to a location that is not a URL", 1 },
    { "redirect without location",
      { reply_of(http_reply("302 Found", "")) },
      "redirect without a location", 1 },
    { "too many redirects",
      std::vector<scripted_reply_t>(7, reply_of(redirect_to("/again"))),
      "more than 5 redirects", 6 },
    { "never answers", { stalled }, "no document within 800 ms", 1 },
  };

  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name);
    scripted_http_server_t server(c.replies);
    std::string const host = "127.0.0.1:" + std::to_string(server.port());
    auto const started = std::chrono::steady_clock::now();
    std::string const text = trov_test::failure_text([&] { fetch(server); }, TROV_502);
    EXPECT_EQ(text, "Key server " + host + ": " + c.reason);
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    EXPECT_EQ(server.requests().size(), c.requests);
    // The time limit holds for the whole fetch.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  }
}

TEST(key_server_fetch, plain_http_only_behind_the_switch_and_refused_connections)
{
  scripted_http_server_t server({ reply_of(http_reply("200 OK", "<a/>")) });
  trov::key_server_rules_t https_only = loopback_rules();
  https_only.allow_http_ = false;
  std::string const host = "127.0.0.1:" + std::to_string(server.port());
  trov_test::expect_failure([&] { fetch(server, https_only); }, TROV_502,
                            "Key server " + host +
                              ": plain http is not allowed (https only)");
  // Refused before anything is sent.
  EXPECT_TRUE(server.requests().empty());

  trov_test::closed_loopback_port_t closed;
  std::string const text = trov_test::failure_text(
    [&] {
      trov::fetch_key_server_document(nullptr, trov::url_t(closed.url(target())),
                                      loopback_rules());
    },
    TROV_502);
  EXPECT_EQ(text.rfind("Key server 127.0.0.1:" + std::to_string(closed.port()) + ": ", 0),
            0u)
    << text;
  EXPECT_EQ(text.find(token), std::string::npos) << text;
}

TEST(key_server_fetch, names_of_servers_leave_out_user_information)
{
  EXPECT_EQ(trov::key_server_name(trov::url_t("https://user:pa55@keys.example:8443/k?t=1")),
            "keys.example:8443");
  EXPECT_EQ(trov::key_server_name(trov::url_t("https://keys.example/k")), "keys.example");
  EXPECT_TRUE(trov::is_key_server_url(trov::url_t("http://keys.example/k")));
  EXPECT_TRUE(trov::is_key_server_url(trov::url_t("https://keys.example/k")));
  for(char const* local : { "file:///keys/k.xml", "/keys/k.xml", "data:,x", "ftp://k/x" })
    EXPECT_FALSE(trov::is_key_server_url(trov::url_t(local))) << local;
}

TEST(key_server_fetch, rules_from_the_environment)
{
  struct case_t
  {
    char const* allow_http;
    char const* timeout;
    bool expected_http;
    long expected_ms;
  };
  case_t const cases[] = {
    { nullptr, nullptr, false, 10000 }, { "1", "2", true, 2000 },
    { "0", "300", false, 300000 },      { "yes", "0", false, 10000 },
    { "", "301", false, 10000 },        { "1", "5s", true, 10000 },
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(std::string(c.allow_http ? c.allow_http : "-") + " " +
                 (c.timeout ? c.timeout : "-"));
    for(auto const& [name, value] : { std::pair{ "QUILLON_KEY_SERVER_HTTP", c.allow_http },
                                      std::pair{ "QUILLON_KEY_SERVER_TIMEOUT", c.timeout } })
    {
      if(value == nullptr)
        ::unsetenv(name);
      else
        ::setenv(name, value, 1);
    }
    trov::key_server_rules_t const rules = trov::key_server_rules_from_environment();
    EXPECT_EQ(rules.allow_http_, c.expected_http);
    EXPECT_EQ(rules.timeout_ms_, c.expected_ms);
    EXPECT_EQ(rules.max_size_, 4u * 1024 * 1024);
  }
  ::unsetenv("QUILLON_KEY_SERVER_HTTP");
  ::unsetenv("QUILLON_KEY_SERVER_TIMEOUT");
}

} // namespace
