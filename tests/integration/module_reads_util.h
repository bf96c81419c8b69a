#ifndef QUILLON_TESTS_INTEGRATION_MODULE_READS_UTIL_H
#define QUILLON_TESTS_INTEGRATION_MODULE_READS_UTIL_H

// What the module read from each file while answering, from the lines it
// logs at debug level after each request ("stat: url=<url>, reads=<n>,
// size=<bytes>"): set the httpd's log level to "warn quillon:debug" and
// give the part of the error log that one request added.

#include "module_test_util.h"
#include "support/httpd_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <string>

namespace trov_test {

/// The bytes read from each file by its name (the URL's last segment).
/// Sizes are logged as "1234 bytes", "5678 KB", "12 MB" (units of 1000,
/// rounded down), and counted so.
inline std::map<std::string, uint64_t> module_reads(std::string const& log)
{
  std::regex const stat(
    R"(stat: url=(?:[^,\s]*/)?([^/,\s]+), reads=\d+, size=(\d+) (bytes|KB|MB|GB))");
  std::map<std::string, uint64_t> const units = {
    {"bytes", 1}, {"KB", 1000}, {"MB", 1000000}, {"GB", 1000000000}};
  std::map<std::string, uint64_t> read;
  for(std::sregex_iterator it(log.begin(), log.end(), stat), end; it != end; ++it)
    read[(*it)[1].str()] += std::stoull((*it)[2].str()) * units.at((*it)[3].str());
  return read;
}

/// The number of reads the module made of all files together.
inline uint64_t module_read_count(std::string const& log)
{
  std::regex const stat(R"(stat: url=[^,\s]*, reads=(\d+), size=)");
  uint64_t count = 0;
  for(std::sregex_iterator it(log.begin(), log.end(), stat), end; it != end; ++it)
    count += std::stoull((*it)[1].str());
  return count;
}

/// The bytes that `reads` (of module_reads) counts for `name`; 0 if none.
inline uint64_t read_of(std::map<std::string, uint64_t> const& reads, std::string const& name)
{
  auto const found = reads.find(name);
  return found == reads.end() ? 0 : found->second;
}

/// An answer and the bytes the module read from each file for it.
struct asked_t
{
  http_answer_t answer;
  /// The bytes read from each file while answering, by file name.
  std::map<std::string, uint64_t> read;

  uint64_t read_of(std::string const& name) const { return trov_test::read_of(read, name); }
};

/// Asks `fixture` (its log level "warn quillon:debug") for `path`, which
/// must answer 200, and gives what the module read for it.
inline asked_t ask_reading(httpd_fixture_t& fixture, std::string const& path)
{
  std::size_t const logged = fixture.error_log().size();
  asked_t asked{ http_request(fixture.url(path)), {} };
  EXPECT_EQ(asked.answer.status, 200) << path << "\n" << asked.answer.body;
  asked.read = module_reads(fixture.error_log().substr(logged));
  return asked;
}

} // namespace trov_test

#endif
