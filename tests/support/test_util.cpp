/*
 * Turns what a callable throws into gtest failures, and converts bytes to and from hex text. The
 * checks for trov::exception run through failure_text, which gets the exception from thrown_by and
 * compares its code, leaving the text to the caller. expect_runtime_error catches for itself, as
 * it has to tell two exception types apart. bytes_of_dump reduces a dump to bare digits and leaves
 * the conversion to bytes_of_hex.
 */
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace trov_test {

trov::exception thrown_by(std::function<void()> const& f)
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
  // ADD_FAILURE does not leave the function, so something must be returned; TROV_OK also fails the
  // caller's check for any other code.
  return trov::exception(TROV_OK, "nothing thrown");
}

std::string failure_text(std::function<void()> const& f, trov_result code)
{
  trov::exception const e = thrown_by(f);
  EXPECT_EQ(e.get_result(), code) << e.what();
  return e.what();
}

void expect_failure(std::function<void()> const& f, trov_result code,
                    std::string const& text)
{
  EXPECT_EQ(failure_text(f, code), text);
}

void expect_failure_containing(std::function<void()> const& f,
                               trov_result code, std::string const& part)
{
  std::string const text = failure_text(f, code);
  EXPECT_NE(text.find(part), std::string::npos)
    << "message: " << text << "\nexpected to contain: " << part;
}

void expect_runtime_error(std::function<void()> const& f,
                          std::string const& text)
{
  // Handlers are tried in order, so trov::exception comes first and cannot be taken by the more
  // general handler.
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

void expect_check(std::function<void()> const& f, trov_result code,
                  std::string const& condition, std::string const& where)
{
  std::string const text = failure_text(f, code);
  // For the condition "n > 0" this looks for "failed 'n > 0' in "; whatever stands between it and
  // the place is not checked.
  EXPECT_NE(text.find("failed '" + condition + "' in "), std::string::npos)
    << text;
  EXPECT_NE(text.find(" (" + where + ")"), std::string::npos) << text;
}

bool starts_with(std::string const& text, std::string const& prefix)
{
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(std::string const& text, std::string const& suffix)
{
  // The size check must come first, as the subtraction would wrap for a shorter text. starts_with
  // needs none, because compare cuts its count to the text.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<uint8_t> bytes_of_hex(std::string const& hex)
{
  // Setting bit 0x20 folds upper case to lower: 'B' becomes 'b', which gives 11.
  auto digit = [](char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
  };
  std::vector<uint8_t> bytes;
  // An odd last digit is dropped: "3fA" gives the single byte 0x3f.
  for(std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  return bytes;
}

std::string hex_of_bytes(uint8_t const* data, std::size_t size)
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

std::string hex_of_bytes(std::vector<uint8_t> const& bytes)
{
  return hex_of_bytes(bytes.data(), bytes.size());
}

std::vector<uint8_t> bytes_of_dump(std::string const& dump)
{
  std::string hex;
  std::size_t line = 0;
  while(line < dump.size())
  {
    // Without a final newline find returns npos, which min turns into the end of the dump.
    std::size_t const end = std::min(dump.find('\n', line), dump.size());
    // Ten characters of offset, colon and space are skipped; the next 40 hold eight groups of four
    // digits and a space, so the ascii column is never read as hex.
    if(end - line > 10)
      for(char c : dump.substr(line + 10, std::min<std::size_t>(40, end - line - 10)))
        if(c != ' ')
          hex += c;
    line = end + 1;
  }
  return bytes_of_hex(hex);
}

} // namespace trov_test
