#ifndef QUILLON_TESTS_INTEGRATION_MODULE_TEST_UTIL_H
#define QUILLON_TESTS_INTEGRATION_MODULE_TEST_UTIL_H

// Helpers for running the module in a private httpd (tests/httpd_fixture.h)
// and asking it with curl: the module under test is either the real one
// (QUILLON_MODULE_FILE) or the glue over a scripted core
// (QUILLON_SCRIPTED_MODULE_FILE, see scripted_core.cpp), whose `file`
// option says what the core answers.

#include "httpd_fixture.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

namespace trov {
namespace test {

/// One HTTP answer as curl saw it.
struct http_answer_t
{
  int status = 0;
  /// Header names in lower case; the last value of a repeated header.
  std::map<std::string, std::string> headers;
  std::string body;
  std::string raw_headers;

  std::string header(std::string const& name) const
  {
    auto const found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
  bool has(std::string const& name) const { return headers.count(name) != 0; }
};

/// Asks `url` with curl; `options` are extra curl arguments (already
/// quoted). The body is read from a file, so it may hold any byte.
inline http_answer_t http_request(std::string const& url,
                                  std::string const& options = "")
{
  temp_folder_t folder("quillon-curl");
  std::string const head_file = folder.path() + "/head";
  std::string const body_file = folder.path() + "/body";
  std::string output;
  run_capturing("curl -s -g --max-time 30 -D " + head_file + " -o " + body_file +
                  " " + options + " '" + url + "'",
                output);
  http_answer_t answer;
  answer.raw_headers = read_text_file(head_file);
  answer.body = read_text_file(body_file);
  std::istringstream lines(answer.raw_headers);
  std::string line;
  while(std::getline(lines, line))
  {
    if(!line.empty() && line.back() == '\r')
      line.pop_back();
    if(line.rfind("HTTP/", 0) == 0)
    {
      std::size_t const space = line.find(' ');
      answer.status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
      answer.headers.clear();
      continue;
    }
    std::size_t const colon = line.find(':');
    if(colon == std::string::npos)
      continue;
    std::string name = line.substr(0, colon);
    for(char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t value = colon + 1;
    while(value < line.size() && line[value] == ' ')
      ++value;
    answer.headers[name] = line.substr(value);
  }
  return answer;
}

/// The bytes the scripted core sends for body-<n> and stream-<n>.
inline std::string scripted_pattern(std::size_t size)
{
  std::string bytes(size, '\0');
  for(std::size_t i = 0; i != size; ++i)
    bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

/// What must never be in an error log of the module: a crash of a child
/// process.
inline void expect_no_crash(httpd_fixture_t const& httpd)
{
  std::string const log = httpd.error_log();
  for(char const* sign : { "caught SIG", "exit signal", "Segmentation fault",
                           "AH00052", "terminate called" })
    EXPECT_EQ(log.find(sign), std::string::npos) << sign << " in\n" << log;
}

/// Fails (under CI) or skips when httpd or curl is missing.
#define QUILLON_REQUIRE_HTTPD()                                                \
  do                                                                           \
  {                                                                            \
    if(!::trov::test::httpd_available())                                       \
      QUILLON_SKIP_WITHOUT_PEER("no httpd at " << ::trov::test::httpd_binary()); \
    if(!::trov::test::run_quietly("curl --version"))                           \
      QUILLON_SKIP_WITHOUT_PEER("no curl");                                    \
  } while(0)

} // namespace test
} // namespace trov

#endif
