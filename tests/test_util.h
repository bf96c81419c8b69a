#ifndef QUILLON_TESTS_TEST_UTIL_H
#define QUILLON_TESTS_TEST_UTIL_H

// Helpers shared by the unit tests: catching the exception a call throws,
// checking the assertion form of its text, running outside tools as peers
// (and what a missing one means), and hex texts of byte buffers.

#include "core/mp4_exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace trov {
namespace test {

/// Runs `f`, which must throw trov::exception, and returns what it threw.
inline trov::exception thrown_by(std::function<void()> const& f)
{
  try
  {
    f();
  }
  catch(trov::exception const& e)
  {
    return e;
  }
  ADD_FAILURE() << "no trov::exception was thrown";
  return trov::exception(TROV_OK, "nothing thrown");
}

/// Runs `f`, which must throw trov::exception with `code`; returns its text.
inline std::string failure_text(std::function<void()> const& f,
                                trov_result code)
{
  trov::exception const e = thrown_by(f);
  EXPECT_EQ(e.get_result(), code) << e.what();
  return e.what();
}

/// Runs `f`, which must throw `code` with exactly `text`.
inline void expect_failure(std::function<void()> const& f, trov_result code,
                           std::string const& text)
{
  EXPECT_EQ(failure_text(f, code), text);
}

/// Runs `f`, which must throw `code` with a text that contains `part`.
inline void expect_failure_containing(std::function<void()> const& f,
                                      trov_result code,
                                      std::string const& part)
{
  std::string const text = failure_text(f, code);
  EXPECT_NE(text.find(part), std::string::npos)
    << "message: " << text << "\nexpected to contain: " << part;
}

/// Runs `f`, which must throw a plain std::runtime_error (not a
/// trov::exception) with exactly `text`: for the few places that throw, or
/// pass on, an error that is not one of ours.
inline void expect_runtime_error(std::function<void()> const& f,
                                 std::string const& text)
{
  try
  {
    f();
  }
  catch(trov::exception const& e)
  {
    ADD_FAILURE() << "a trov::exception was thrown: " << e.what();
    return;
  }
  catch(std::runtime_error const& e)
  {
    EXPECT_EQ(std::string(e.what()), text);
    return;
  }
  ADD_FAILURE() << "no std::runtime_error was thrown";
}

/// Runs `f`, which must fail the check `condition` (assertion form) with
/// `where` in the function's place.
inline void expect_check(std::function<void()> const& f, trov_result code,
                         std::string const& condition,
                         std::string const& where)
{
  std::string const text = failure_text(f, code);
  EXPECT_NE(text.find("failed '" + condition + "' in "), std::string::npos)
    << text;
  EXPECT_NE(text.find(" (" + where + ")"), std::string::npos) << text;
}

inline bool starts_with(std::string const& text, std::string const& prefix)
{
  return text.compare(0, prefix.size(), prefix) == 0;
}

inline bool ends_with(std::string const& text, std::string const& suffix)
{
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// True when a missing outside peer (ffmpeg, httpd, node, ...) must fail a
/// test rather than skip it: in continuous integration (CI=true), where the
/// peers are installed on purpose and a broken install must not quietly
/// remove the checks against them.
inline bool peer_missing_is_failure()
{
  char const* const ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

/// The start of the failure text of a missing peer under CI.
constexpr char const missing_peer_under_ci[] = "missing test peer under CI: ";

/// For a test that leaves out one part when a peer is missing and goes on
/// with the rest: under CI a failure, else a note on standard error.
inline void note_missing_peer(std::string const& reason)
{
  if(peer_missing_is_failure())
    ADD_FAILURE() << missing_peer_under_ci << reason;
  else
    std::cerr << "part of the test left out: " << reason << "\n";
}

/// Skips the current test (from its body or SetUp) because an outside peer
/// is missing; fails it instead under CI (see peer_missing_is_failure).
/// `reason` may be a chain of stream operands: "no " << name.
#define QUILLON_SKIP_WITHOUT_PEER(reason)                                      \
  do                                                                           \
  {                                                                            \
    if(::trov::test::peer_missing_is_failure())                                \
      FAIL() << ::trov::test::missing_peer_under_ci << reason;                 \
    else                                                                       \
      GTEST_SKIP() << reason;                                                  \
  } while(0)

/// Runs a shell command and returns what it wrote to standard output; the
/// test fails when the command exits non-zero.
inline std::string run_command(std::string const& command)
{
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if(pipe == nullptr)
  {
    ADD_FAILURE() << "cannot run: " << command;
    return output;
  }
  char buffer[4096];
  std::size_t n;
  while((n = std::fread(buffer, 1, sizeof buffer, pipe)) != 0)
    output.append(buffer, n);
  int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return output;
}

/// The bytes of a hex text (two digits a byte, either case).
inline std::vector<uint8_t> bytes_of_hex(std::string const& hex)
{
  auto digit = [](char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  std::vector<uint8_t> bytes;
  for(std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  return bytes;
}

/// Lower-case hex text of bytes.
inline std::string hex_of_bytes(uint8_t const* data, std::size_t size)
{
  static char const digits[] = "0123456789abcdef";
  std::string text;
  for(std::size_t i = 0; i != size; ++i)
  {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

inline std::string hex_of_bytes(std::vector<uint8_t> const& bytes)
{
  return hex_of_bytes(bytes.data(), bytes.size());
}

} // namespace test
} // namespace trov

#endif
