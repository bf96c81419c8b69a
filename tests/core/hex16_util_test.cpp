/*
 * Checks hex-to-byte decoding through two entry points: one returns a vector, the other writes to
 * a caller's buffer and returns the end of what it wrote. Published vectors and a run over the 256
 * byte values cover good input, with digits in both cases. Bad input must throw trov::exception,
 * and the tests pin its code and its text: an odd digit count gives TROV_415, a character that is
 * no hex digit gives TROV_500.
 */
#include "core/hex16_util.h"

#include "core/mp4_exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {

std::string text_of(std::vector<uint8_t> const& v)
{
  return std::string(v.begin(), v.end());
}

// RFC 4648 section 10 base16 vectors, in both cases of digits.
struct vector_t
{
  char const* data_;
  char const* base16_;
};

vector_t const rfc4648_vectors[] = {
  {"", ""},
  {"f", "66"},
  {"fo", "666F"},
  {"foo", "666F6F"},
  {"foob", "666F6F62"},
  {"fooba", "666F6F6261"},
  {"foobar", "666F6F626172"},
};

TEST(Hex16, Rfc4648Vectors)
{
  for(vector_t const& v : rfc4648_vectors)
  {
    EXPECT_EQ(text_of(trov::hex_to_bytes(v.base16_)), v.data_);

    std::string lower = v.base16_;
    for(char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The longest vector has 12 digits and decodes to 6 bytes. The decoder is told no output size,
    // so a longer vector needs a larger buffer.
    uint8_t out[8];
    uint8_t* end =
      trov::hex16_decode(lower.data(), lower.data() + lower.size(), out);
    EXPECT_EQ(std::string(out, end), v.data_);
  }
}

TEST(Hex16, DecodesAllByteValues)
{
  std::string hex;
  for(int i = 0; i != 256; ++i)
  {
    static char const digits[] = "0123456789abcdef";
    // High half first: i = 163 gives digits[10] = 'a', then digits[3] = '3'.
    hex += digits[i >> 4];
    hex += digits[i & 15];
  }
  std::vector<uint8_t> const bytes = trov::hex_to_bytes(hex);
  ASSERT_EQ(bytes.size(), 256u);
  for(int i = 0; i != 256; ++i)
    EXPECT_EQ(bytes[i], i);
}

TEST(Hex16, OddLengthFailsAfterTheCompletePairs)
{
  std::string const text = "0A0B0";
  uint8_t out[3] = {0xEE, 0xEE, 0xEE};
  try
  {
    trov::hex16_decode(text.data(), text.data() + text.size(), out);
    FAIL() << "no exception";
  }
  catch(trov::exception const& e)
  {
    EXPECT_EQ(e.get_result(), TROV_415);
    EXPECT_STREQ(e.what(), "Trailing hex16 character");
  }
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0x0B);
  EXPECT_EQ(out[2], 0xEE); // nothing is written for the odd character

  for(char const* odd : {"0", "ABC"})
  {
    try
    {
      trov::hex_to_bytes(odd);
      ADD_FAILURE() << odd;
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_415);
      EXPECT_STREQ(e.what(), "Trailing hex16 character");
    }
  }
}

TEST(Hex16, NonDigitFailsTheDigitCheck)
{
  // These strings have even lengths, so the odd-length failure cannot be the one thrown.
  for(char const* bad : {"0g", "zz00", "00 1", "0x"})
  {
    try
    {
      trov::hex_to_bytes(bad);
      ADD_FAILURE() << bad;
    }
    catch(trov::exception const& e)
    {
      EXPECT_EQ(e.get_result(), TROV_500) << bad;
      EXPECT_THAT(e.what(), StartsWith("precondition failed 'out < 16' in "));
      EXPECT_THAT(e.what(), EndsWith("(Illegal character in hex16 string)"));
    }
  }
}

TEST(Hex16, EmptyText)
{
  EXPECT_TRUE(trov::hex_to_bytes(std::string()).empty());
  uint8_t out[1];
  // An empty range gives back the output pointer unmoved, even with null input pointers.
  EXPECT_EQ(trov::hex16_decode(nullptr, nullptr, out), out);
}

} // namespace
