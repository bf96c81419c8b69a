/*
 * Exercises the hexadecimal, base64, decimal, four-character code, string, path and bit helpers of
 * trov through small literal tables, sweeps over the 256 byte values and fixed-seed random data.
 * Refused input is caught by failure_of, which turns a thrown trov::exception into a failure_t
 * whose code and text the tests compare; expect_check does this for internal checks. Most decoders
 * take a pointer range, so the tests pass data() and end_of() of a named string that outlives the
 * call. Results are compared with literals, with standard library functions or with the openssl
 * command. The tests share only constant tables and helpers, so their order does not matter.
 */
#include "core/mp4_util.h"

#include "support/test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {

// The defaults are what failure_of returns when nothing was thrown, so a later comparison with an
// error code fails too instead of reading an unset value.
struct failure_t
{
  trov_result code_ = TROV_OK;
  std::string text_;
};

// Runs fn and returns the code and text of the trov::exception it throws.
template<typename Fn>
failure_t failure_of(Fn fn)
{
  // Only trov::exception is turned into a result. An exception of another type leaves this
  // function and is reported by the test framework.
  try
  {
    fn();
  }
  catch(trov::exception const& e)
  {
    return failure_t{e.get_result(), e.what()};
  }
  // ADD_FAILURE records the failure without leaving the function, so a value still has to be
  // returned.
  ADD_FAILURE() << "no trov::exception was thrown";
  return failure_t{};
}

// An internal check of this file's functions: "precondition failed
// '<condition>' in mp4_util.cpp:<line> (<where>)".
void expect_check(failure_t const& f, std::string const& condition,
                  std::string const& where)
{
  EXPECT_EQ(f.code_, TROV_500);
  // The text is matched in two halves because the line number between them changes whenever
  // mp4_util.cpp is edited. The condition is compared as source text, so rewording a check there
  // means changing the expected string here.
  EXPECT_THAT(f.text_,
              StartsWith("precondition failed '" + condition +
                         "' in mp4_util.cpp:"));
  EXPECT_THAT(f.text_, EndsWith(" (" + where + ")"));
}

// The digit check carries a message in the parentheses where the length checks carry a function
// name, so that message is passed as the where argument.
void expect_hex_digit_check(failure_t const& f)
{
  expect_check(f, "out < 16", "Illegal character in hex16 string");
}

// Copies size() characters, so embedded NULs survive, and a negative char becomes its byte value
// modulo 256, for example '\xFF' becomes 255.
std::vector<uint8_t> bytes_of(std::string const& s)
{
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::string text_of(std::vector<uint8_t> const& v)
{
  return std::string(v.begin(), v.end());
}

// The pointer is valid only while s lives and is not modified, so pass a named string; with a
// temporary it would dangle after the full expression.
char const* end_of(std::string const& s)
{
  return s.data() + s.size();
}

// If the decoder throws, the bytes gathered so far are lost with out. Tests that look at partial
// output call trov::base64_decode directly.
std::vector<uint8_t> decode_b64(std::string const& text)
{
  std::vector<uint8_t> out;
  trov::base64_decode(text.data(), end_of(text), std::back_inserter(out));
  return out;
}

// RFC 4648 section 10 test vectors.
struct rfc4648_vector_t
{
  char const* data_;
  char const* base64_;
  char const* base16_;
};

// The lengths 0 to 6 meet each remainder modulo 3 at least twice, which covers the three base64
// endings: none, "==" and "=". The entries become std::string by way of a char pointer, so an
// entry must not contain a NUL.
rfc4648_vector_t const rfc4648_vectors[] = {
  {"", "", ""},
  {"f", "Zg==", "66"},
  {"fo", "Zm8=", "666F"},
  {"foo", "Zm9v", "666F6F"},
  {"foob", "Zm9vYg==", "666F6F62"},
  {"fooba", "Zm9vYmE=", "666F6F6261"},
  {"foobar", "Zm9vYmFy", "666F6F626172"},
};

// -- hexadecimal ------------------------------------------------------------

TEST(HexDigit, AcceptsExactlyTheHexDigitsOfBothCases)
{
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for(int i = 0; i != 256; ++i)
  {
    char const c = static_cast<char>(i);
    bool const valid = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                       (c >= 'A' && c <= 'F');
    if(valid)
    {
      // strtol needs a terminated string, hence the second element. It serves as an independent
      // reference for the digit value.
      char const text[2] = {c, 0};
      EXPECT_EQ(trov::hex_digit_value(c), std::strtol(text, nullptr, 16))
        << "character " << i;
    }
    else
    {
      expect_hex_digit_check(failure_of([c] { trov::hex_digit_value(c); }));
    }
  }
}

TEST(HexDecode, PairsAndFixedWidthValues)
{
  std::string const ab = "aB";
  EXPECT_EQ(trov::decode(ab.data(), end_of(ab)), 0xAB);
  // Mixed case in one value shows that the two cases may be combined freely, eight digits giving
  // 32 bits with the first digit the most significant.
  std::string const u32 = "DEADbeef";
  EXPECT_EQ(trov::decode_u32(u32.data(), end_of(u32)), 0xDEADBEEFu);
  std::string const u64 = "0123456789abcdef";
  EXPECT_EQ(trov::decode_u64(u64.data(), end_of(u64)),
            0x0123456789ABCDEFull);
  // The top bit is set here, so a detour through a signed 64-bit type or a lost high digit would
  // show.
  std::string const high = "FEDCBA9876543210";
  EXPECT_EQ(trov::decode_u64(high.data(), end_of(high)),
            0xFEDCBA9876543210ull);
}

TEST(HexDecode, NonDigitFailsTheDigitCheck)
{
  std::string const text = "0g";
  expect_hex_digit_check(
    failure_of([&] { trov::decode(text.data(), end_of(text)); }));
  // The text has exactly eight characters, so it passes the length check and the space in third
  // place is what fails.
  std::string const space = "12 45678";
  expect_hex_digit_check(
    failure_of([&] { trov::decode_u32(space.data(), end_of(space)); }));
}

TEST(HexDecode, WrongLengthFailsTheLengthCheck)
{
  // Seventeen valid digits leave room for the longest range below, p + 17, and make sure that only
  // the length can be at fault. Each function is tried with one character too few and one too
  // many.
  std::string const text = "0123456789ABCDEF0";
  char const* p = text.data();
  expect_check(failure_of([&] { trov::decode(p, p + 1); }),
               "std::distance(first, last) == 2", "trov::decode");
  expect_check(failure_of([&] { trov::decode(p, p + 3); }),
               "std::distance(first, last) == 2", "trov::decode");
  expect_check(failure_of([&] { trov::decode_u32(p, p + 7); }),
               "std::distance(first, last) == 8", "trov::decode_u32");
  expect_check(failure_of([&] { trov::decode_u32(p, p + 9); }),
               "std::distance(first, last) == 8", "trov::decode_u32");
  expect_check(failure_of([&] { trov::decode_u64(p, p + 15); }),
               "std::distance(first, last) == 16", "trov::decode_u64");
  expect_check(failure_of([&] { trov::decode_u64(p, p + 17); }),
               "std::distance(first, last) == 16", "trov::decode_u64");
}

TEST(HexEncode, FixedWidthWithFlags)
{
  using trov::encode_lower_case;
  using trov::encode_omit_leading_zeroes;
  uint32_t const both = encode_lower_case | encode_omit_leading_zeroes;

  // Only zeroes before the first non-zero digit go: 00000A0B becomes A0B, and the zero between A
  // and B stays.
  EXPECT_EQ(trov::encode_u32(0xA0B, encode_omit_leading_zeroes), "A0B");
  EXPECT_EQ(trov::encode_u32(0xA0B, both), "a0b");
  EXPECT_EQ(trov::encode_u32(0xA0B, 0), "00000A0B");
  EXPECT_EQ(trov::encode_u32(0xA0B, encode_lower_case), "00000a0b");
  // Zero keeps its last digit, so the result is never an empty string.
  EXPECT_EQ(trov::encode_u32(0, encode_omit_leading_zeroes), "0");
  EXPECT_EQ(trov::encode_u32(0xFFFFFFFF, both), "ffffffff");
  // The first of the eight digits is already non-zero, so nothing may be dropped although seven
  // zeroes follow.
  EXPECT_EQ(trov::encode_u32(0x10000000, encode_omit_leading_zeroes),
            "10000000");

  EXPECT_EQ(trov::encode_u8(0, encode_omit_leading_zeroes), "0");
  EXPECT_EQ(trov::encode_u8(0x0A, encode_omit_leading_zeroes), "A");
  EXPECT_EQ(trov::encode_u8(0x0A, 0), "0A");
  EXPECT_EQ(trov::encode_u8(0xFE, encode_lower_case), "fe");

  EXPECT_EQ(trov::encode_u16(0x00F0, 0), "00F0");
  // The 16-bit form starts from four digits, so 00F0 loses two zeroes and keeps the trailing one.
  EXPECT_EQ(trov::encode_u16(0x00F0, encode_omit_leading_zeroes), "F0");
  EXPECT_EQ(trov::encode_u16(0, encode_omit_leading_zeroes), "0");
  EXPECT_EQ(trov::encode_u16(0xBEEF, encode_lower_case), "beef");
}

TEST(HexEncode, Rfc4648Base16Vectors)
{
  for(rfc4648_vector_t const& v : rfc4648_vectors)
  {
    std::vector<uint8_t> const data = bytes_of(v.data_);
    EXPECT_EQ(trov::encode(data), v.base16_) << v.data_;

    // The table holds upper-case digits, the default of encode, so the lower-case expectation is
    // derived from it. The cast to unsigned char keeps the argument of tolower in its permitted
    // range.
    std::string lower = v.base16_;
    for(char& c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(trov::encode(data, trov::encode_lower_case), lower);

    // And back, one pair at a time.
    std::string const hex = v.base16_;
    // Each byte has two digits, so hex has an even length and i + 2 never passes its end. "666F"
    // gives 0x66 at i = 0 and 0x6F at i = 2, which is "fo".
    std::string decoded;
    for(std::size_t i = 0; i < hex.size(); i += 2)
      decoded += static_cast<char>(
        trov::decode(hex.data() + i, hex.data() + i + 2));
    EXPECT_EQ(decoded, v.data_);
  }
}

TEST(HexEncode, EncodeIntoWritesTwoDigitsPerByteAndNothingMore)
{
  uint8_t const bytes[] = {0x00, 0x7F, 0x80, 0xFF};
  // Four bytes need eight characters. The two extra ones keep their 'x' only if encode_into writes
  // neither a further digit nor a terminating NUL.
  char out[10];
  std::fill(std::begin(out), std::end(out), 'x');
  char* end = trov::encode_into(bytes, bytes + 4, 0, out);
  EXPECT_EQ(end, out + 8);
  EXPECT_EQ(std::string(out, 10), "007F80FFxx");
}

TEST(HexEncode, OmittingLeadingZeroesOfAByteRangeIsRefused)
{
  uint8_t const bytes[] = {0x01};
  char out[2];
  // The two functions refuse the flag through different checks, so the expected condition texts
  // differ. The condition here is a negated string literal, which is always false, so the check
  // fails whenever it is reached.
  expect_check(failure_of([&] {
                 trov::encode(bytes, bytes + 1,
                              trov::encode_omit_leading_zeroes);
               }),
               "!\"Not implemented\"", "trov::encode");
  expect_check(failure_of([&] {
                 trov::encode_into(bytes, bytes + 1,
                                   trov::encode_omit_leading_zeroes, out);
               }),
               "!(flags & encode_omit_leading_zeroes)", "trov::encode_into");
}

// -- base64 -----------------------------------------------------------------

TEST(Base64, Rfc4648VectorsBothWays)
{
  for(rfc4648_vector_t const& v : rfc4648_vectors)
  {
    std::vector<uint8_t> const data = bytes_of(v.data_);
    EXPECT_EQ(trov::base64_encode_to_string(data), v.base64_) << v.data_;

    // The longest vector, six bytes, needs eight characters, so 16 are enough for the table; a
    // longer vector may need a larger buffer.
    char buffer[16];
    // The returned pointer marks the end of the text, and the string is built from that range
    // without relying on a terminator. For the empty vector the result must be buffer itself.
    char* end = trov::base64_encode(data.data(), data.data() + data.size(),
                                    buffer);
    EXPECT_EQ(std::string(buffer, end), v.base64_);
    // The size includes padding: four bytes make two groups, the second padded, so eight
    // characters.
    EXPECT_EQ(static_cast<std::size_t>(end - buffer),
              trov::base64_encoded_size(data.size()));

    EXPECT_EQ(text_of(decode_b64(v.base64_)), v.data_) << v.base64_;
  }
}

TEST(Base64, EncodeEdgeCases)
{
  EXPECT_EQ(trov::base64_encode_to_string(std::vector<uint8_t>{}), "");
  EXPECT_EQ(trov::base64_encode_to_string(bytes_of("abc")), "YWJj");
  // The bits of 255 are split into 111111 and 110000, that is 63 and 48, which are '/' and 'w';
  // two '=' fill the group.
  EXPECT_EQ(trov::base64_encode_to_string(std::vector<uint8_t>{255}), "/w==");
  // The two characters past the letters and digits.
  EXPECT_EQ(trov::base64_encode_to_string(std::vector<uint8_t>{0xFB, 0xFF}),
            "+/8=");
}

TEST(Base64, DecodeCharAcceptsExactlyTheAlphabet)
{
  // The position of a character in this string is its six-bit value, so the order matters. '=' is
  // not part of it: base64_decode_char refuses it, and padding is the business of base64_decode.
  std::string const alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for(int i = 0; i != 256; ++i)
  {
    char const c = static_cast<char>(i);
    std::string::size_type const pos = alphabet.find(c);
    if(pos != std::string::npos && c != '\0')
    {
      EXPECT_EQ(trov::base64_decode_char(c), pos);
    }
    else
    {
      failure_t const f = failure_of([c] { trov::base64_decode_char(c); });
      EXPECT_EQ(f.code_, TROV_415) << "character " << i;
      EXPECT_EQ(f.text_, "Invalid base64 character");
    }
  }
}

TEST(Base64, DecodeCases)
{
  struct row_t
  {
    std::string input_;
    std::string output_;
  };
  // In "YQ" the values 24 and 16 give the bits 011000 010000. The first eight are 0x61, 'a', and
  // the last four are left over, so the group can end there with or without its '='.
  row_t const rows[] = {
    {"YWJj YQ", "abca"},              // whitespace between groups
    {" \t\r\nYWJj\r\n", "abc"},       // leading and trailing whitespace
    {"YQ==", "a"},
    {"YQ==any text at all ~~", "a"},  // nothing after '=' is read
    {"YWI=", "ab"},
    {"YWI=!", "ab"},
    {"YQ", "a"},                      // unpadded groups at the very end
    {"YWI", "ab"},
    {"YQ=", "a"},
    {"YWJjYQ", "abca"},
    {"", ""},
    {"  ", ""},
  };
  for(row_t const& r : rows)
    EXPECT_EQ(text_of(decode_b64(r.input_)), r.output_) << r.input_;
}

TEST(Base64, DecodeFailures)
{
  struct row_t
  {
    std::string input_;
    std::string text_;
    // The decoder delivers a byte as soon as its eight bits are there, so a group that fails
    // midway may already have written one or two.
    std::string written_; // bytes written before the failure
  };
  std::string const invalid = "Invalid base64 character";
  std::string const eof = "base64_decode: unexpected end of file?";
  // In the first row 'Y' and 'W' complete 'a' before the space is met in third place; in the
  // second, 'J' also completes 'b'. A lone 'Y' holds only six bits, so the end of input is an
  // error there. The row with a NUL passes its length explicitly, because construction from the
  // bare literal would stop at the NUL.
  row_t const rows[] = {
    {"YW Jj", invalid, "a"},     // whitespace inside a group
    {"YWJ\nj", invalid, "ab"},
    {"Y", eof, ""},
    {"YWJjY", eof, "abc"},
    {"YWJj Y", eof, "abc"},
    {"=AAA", invalid, ""},       // '=' in the first place
    {"Y=AA", invalid, ""},       // '=' in the second place
    {"Y===", invalid, ""},
    {"YW-_", invalid, "a"},      // no URL-safe alphabet
    {"YW\xC3\xA9", invalid, "a"},
    {std::string("YW\0j", 4), invalid, "a"},
  };
  for(row_t const& r : rows)
  {
    // The vector lives outside the lambda, so the bytes written before the exception can still be
    // inspected, and it is new for each row.
    std::vector<uint8_t> out;
    failure_t const f = failure_of([&] {
      trov::base64_decode(r.input_.data(), end_of(r.input_),
                          std::back_inserter(out));
    });
    EXPECT_EQ(f.code_, TROV_415) << r.input_;
    EXPECT_EQ(f.text_, r.text_) << r.input_;
    EXPECT_EQ(text_of(out), r.written_) << r.input_;
  }
}

TEST(Base64, DecodesIntoAStreamBuffer)
{
  std::ostringstream stream;
  std::string const text = "Zm9vYmFy";
  std::ostreambuf_iterator<char> it =
    trov::base64_decode(text.data(), end_of(text),
                        std::ostreambuf_iterator<char>(stream));
  // The failed state belongs to the iterator object, and the decoder works on a copy, so the
  // returned iterator has to be asked.
  EXPECT_FALSE(it.failed());
  EXPECT_EQ(stream.str(), "foobar");
}

TEST(Base64, ARefusedWriteOnlyMarksTheIteratorFailed)
{
  // A stream buffer without storage whose overflow refuses every byte.
  struct refusing_buffer_t : std::streambuf
  {
  } buffer;
  std::string const text = "Zm9vYmFy";
  // The decoder does not throw when the target refuses a byte, so a caller that writes to a stream
  // buffer must test failed() on the result to notice it.
  std::ostreambuf_iterator<char> it = trov::base64_decode(
    text.data(), end_of(text), std::ostreambuf_iterator<char>(&buffer));
  EXPECT_TRUE(it.failed());
}

TEST(Base64, DecodeToVectorAppends)
{
  // The vector starts with one byte to show that the function adds to the end and does not clear
  // what is there. The second half of the test continues with the same vector.
  std::vector<uint8_t> out = bytes_of("x");
  trov::base64_decode_to_vector(std::string("Zm9v"), out);
  EXPECT_EQ(text_of(out), "xfoo");

  // The bytes before a failure stay.
  std::string const bad = "YmFy*";
  // "YmFy" is a complete group and yields "bar"; the '*' then fails as the first character of the
  // next group.
  failure_t const f = failure_of(
    [&] { trov::base64_decode_to_vector(bad.data(), end_of(bad), out); });
  EXPECT_EQ(f.code_, TROV_415);
  EXPECT_EQ(text_of(out), "xfoobar");
}

using trov_test::run_command;

// Writes a temporary file that is removed when the object goes.
struct temp_file_t
{
  explicit temp_file_t(std::string const& content)
  {
    // This must be a writable array, not a pointer to a literal, because mkstemp replaces the six
    // X in place with the name it chose.
    char name[] = "/tmp/mp4_util_test_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    path_ = name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // content is therefore in the file before the constructor returns and another process can read
    // it.
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~temp_file_t() { std::remove(path_.c_str()); }
  std::string path_;
};

TEST(Base64, AgreesWithTheOpensslCommandOnRandomBuffers)
{
  // The shell returns a non-zero status when it cannot find the command, and the redirection keeps
  // its output out of the test log.
  if(std::system("openssl version > /dev/null 2>&1") != 0)
    QUILLON_SKIP_WITHOUT_PEER("openssl command not available");

  // The fixed seed gives the same buffers in each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  // The sizes 1 to 5 cover the three remainders modulo 3. 57 bytes encode to 76 characters and 58
  // to 80, both beyond the 64 characters after which openssl breaks a line.
  for(std::size_t size : {1u, 2u, 3u, 4u, 5u, 57u, 58u, 1000u, 4097u})
  {
    std::vector<uint8_t> data(size);
    for(uint8_t& b : data)
      b = static_cast<uint8_t>(random());

    // Our text equals openssl's encoding of the same bytes ...
    temp_file_t const raw(text_of(data));
    // With -A openssl writes one unbroken line, so the whole output can be compared. The file raw
    // stays until the end of this loop pass, because it is read again for the wrapped form.
    std::string const theirs =
      run_command("openssl base64 -A -in " + raw.path_);
    std::string const ours = trov::base64_encode_to_string(data);
    EXPECT_EQ(ours, theirs) << "size " << size;

    // ... openssl decodes our text back to the bytes ...
    temp_file_t const text(ours);
    EXPECT_EQ(run_command("openssl base64 -d -A -in " + text.path_),
              text_of(data))
      << "size " << size;

    // ... and we decode openssl's text, also with its line breaks.
    EXPECT_EQ(decode_b64(theirs), data) << "size " << size;
    // Lines of 64 characters hold 16 whole groups, so the breaks fall between groups, where the
    // decoder allows whitespace. Inside a group it would refuse them, as DecodeFailures shows.
    std::string const wrapped = run_command("openssl base64 -in " + raw.path_);
    EXPECT_EQ(decode_b64(wrapped), data) << "size " << size;
  }
}

// -- decimal ----------------------------------------------------------------

TEST(Decimal, TextsOfValues)
{
  // The values lie around the points where the number of digits grows and around the ends of the
  // 32-bit and 64-bit ranges.
  uint64_t const values[] = {0,          1,          9,
                             10,         11,         99,
                             100,        101,        999,
                             1000,       4294967295, 4294967296,
                             1000000007, 18446744073709551615ull};
  for(uint64_t v : values)
  {
    EXPECT_EQ(trov::to_decimal_u64(v), std::to_string(v));
    if(v <= 0xFFFFFFFF)
    {
      EXPECT_EQ(trov::to_decimal_u32(static_cast<uint32_t>(v)),
                std::to_string(v));
    }
  }
  std::mt19937_64 random(7);
  for(int i = 0; i != 1000; ++i)
  {
    // The shift by 0 to 63 bits spreads the values over short and long texts; unshifted, about 95
    // percent would have 19 or 20 digits.
    uint64_t const v = random() >> (random() % 64);
    EXPECT_EQ(trov::to_decimal_u64(v), std::to_string(v));
    EXPECT_EQ(trov::to_decimal_u32(static_cast<uint32_t>(v)),
              std::to_string(static_cast<uint32_t>(v)));
  }
}

TEST(Decimal, CharsAreRightAlignedAndNothingElseIsWritten)
{
  char buffer[trov::decimal_chars_u32];
  std::fill(std::begin(buffer), std::end(buffer), 'x');
  char* first = trov::to_decimal_chars_u32(1234, buffer);
  // The digits end at the end of the buffer and the returned pointer is the first of them: four
  // digits of ten begin at index 6. What lies before it is left untouched, so callers must start
  // reading at the returned pointer.
  EXPECT_EQ(first, buffer + 6);
  EXPECT_EQ(std::string(buffer, 10), "xxxxxx1234");

  first = trov::to_decimal_chars_u32(4294967295u, buffer);
  EXPECT_EQ(first, buffer);
  EXPECT_EQ(std::string(buffer, 10), "4294967295");

  char wide[trov::decimal_chars_u64];
  std::fill(std::begin(wide), std::end(wide), 'x');
  first = trov::to_decimal_chars_u64(0, wide);
  // Zero still produces one digit, in the last of the 20 places.
  EXPECT_EQ(first, wide + 19);
  EXPECT_EQ(std::string(wide, 20), "xxxxxxxxxxxxxxxxxxx0");

  first = trov::to_decimal_chars_u64(18446744073709551615ull, wide);
  EXPECT_EQ(first, wide);
  EXPECT_EQ(std::string(wide, 20), "18446744073709551615");
}

TEST(Decimal, SingleAndDoubleDigits)
{
  EXPECT_EQ(trov::single_digit_decimal(0), "0");
  EXPECT_EQ(trov::single_digit_decimal(9), "9");
  // Ten is the first value that no longer fits one digit; it is refused, not shortened.
  expect_check(failure_of([] { trov::single_digit_decimal(10); }), "val < 10",
               "trov::single_digit_decimal");

  EXPECT_EQ(trov::double_digit_decimal(0), "00");
  EXPECT_EQ(trov::double_digit_decimal(7), "07");
  EXPECT_EQ(trov::double_digit_decimal(99), "99");
  expect_check(failure_of([] { trov::double_digit_decimal(100); }),
               "val < 100", "trov::double_digit_decimal");
  expect_check(failure_of([] { trov::double_digit_decimal(255); }),
               "val < 100", "trov::double_digit_decimal");
}

TEST(Decimal, ParseValues)
{
  // An empty text parses as zero and is not an error, so a caller that must tell a missing number
  // from "0" has to check for it first.
  EXPECT_EQ(trov::parse_uint32(std::string()), 0u);
  EXPECT_EQ(trov::parse_uint64(std::string()), 0u);
  EXPECT_EQ(trov::parse_uint32("0"), 0u);
  EXPECT_EQ(trov::parse_uint32("000123"), 123u);
  EXPECT_EQ(trov::parse_uint32("4294967295"), 4294967295u);
  // Leading zeroes make this text longer than ten digits although the value fits, so overflow
  // cannot be judged by length.
  EXPECT_EQ(trov::parse_uint32("0000000000004294967295"), 4294967295u);
  EXPECT_EQ(trov::parse_uint64("4294967296"), 4294967296u);
  EXPECT_EQ(trov::parse_uint64("18446744073709551615"),
            18446744073709551615ull);

  // Only the range is read: the text need not end there.
  std::string const text = "12345x";
  EXPECT_EQ(trov::parse_uint32(text.data(), text.data() + 3), 123u);
  EXPECT_EQ(trov::parse_uint64(text.data() + 1, text.data() + 5), 2345u);
}

TEST(Decimal, ParseFailures)
{
  struct row_t
  {
    bool wide_;
    std::string input_;
    std::string text_;
  };
  // The overflow rows cover two steps of digit-by-digit reading. 4294967296 passes the limit when
  // 6 is added to 4294967290, while 4294967300 is already too large when 429496730 is multiplied
  // by ten. The 64-bit rows ending in 616 and 620 do the same at the upper limit.
  row_t const rows[] = {
    {false, "12a", "Invalid character conversion (12a)"},
    {true, "12a", "Invalid character conversion (12a)"},
    {false, "-1", "Invalid character conversion (-1)"},
    {false, "+1", "Invalid character conversion (+1)"},
    {true, " 1", "Invalid character conversion ( 1)"},
    {true, "1 ", "Invalid character conversion (1 )"},
    {true, "0x10", "Invalid character conversion (0x10)"},
    {false, "4294967296", "Positive integer overflow (4294967296)"},
    {false, "4294967300", "Positive integer overflow (4294967300)"},
    {false, "42949672950", "Positive integer overflow (42949672950)"},
    {true, "18446744073709551616",
     "Positive integer overflow (18446744073709551616)"},
    {true, "18446744073709551620",
     "Positive integer overflow (18446744073709551620)"},
    {true, "99999999999999999999999",
     "Positive integer overflow (99999999999999999999999)"},
    // The whole input is quoted, also after an overflow is found early.
    {false, "99999999999x", "Positive integer overflow (99999999999x)"},
  };
  for(row_t const& r : rows)
  {
    failure_t const f = failure_of([&] {
      if(r.wide_)
        trov::parse_uint64(r.input_);
      else
        trov::parse_uint32(r.input_);
    });
    // Bad characters and overflow share this code, so only the text tells them apart.
    EXPECT_EQ(f.code_, TROV_415) << r.input_;
    EXPECT_EQ(f.text_, r.text_);
  }
}

TEST(Decimal, FormatByteSize)
{
  struct row_t
  {
    uint64_t bytes_;
    char const* text_;
  };
  // The steps are factors of 1000, and the next unit is taken once the number reaches 10000.
  // Division cuts off the rest: 12345678 becomes 12345 KB, which is still too large, and then 12
  // MB. PB is the last unit, so the number may grow past 9999 there.
  row_t const rows[] = {
    {0, "0 bytes"},
    {9999, "9999 bytes"},
    {10000, "10 KB"},
    {9999999, "9999 KB"},
    {12345678, "12 MB"},
    {10000000000ull, "10 GB"},
    {10000000000000ull, "10 TB"},
    {10000000000000000ull, "10 PB"},
    {10000000000000000000ull, "10000 PB"},
    {18446744073709551615ull, "18446 PB"},
  };
  for(row_t const& r : rows)
    EXPECT_EQ(trov::format_byte_size(r.bytes_), r.text_) << r.bytes_;
}

// -- four-character codes ---------------------------------------------------

TEST(Fourcc, ToString)
{
  // The most significant byte is the first character: 0x61, 0x76, 0x63, 0x31 are 'a', 'v', 'c',
  // '1'.
  EXPECT_EQ(trov::fourcc_to_string(0x61766331), "avc1");
  EXPECT_EQ(trov::fourcc_to_string(1), "0x00000001");
  // Space and '~' are the ends of the printable range 0x20 to 0x7E. One byte outside it, in
  // whatever place, turns the whole code into "0x" and eight lower-case digits, as the rows with
  // 0x80, 0x7F and 0x1F show.
  EXPECT_EQ(trov::fourcc_to_string(0x20202020), "    ");
  EXPECT_EQ(trov::fourcc_to_string(0x7E212121), "~!!!");
  EXPECT_EQ(trov::fourcc_to_string(0x6D703480), "0x6d703480");
  EXPECT_EQ(trov::fourcc_to_string(0x7F6D7034), "0x7f6d7034");
  EXPECT_EQ(trov::fourcc_to_string(0xDEADBEEF), "0xdeadbeef");
  EXPECT_EQ(trov::fourcc_to_string(0x6D70341F), "0x6d70341f");
}

TEST(Fourcc, FromString)
{
  EXPECT_EQ(trov::fourcc_from_string("avc1"), 0x61766331u);
  // Short texts are filled with spaces on the right, so "mp4" becomes 6D 70 34 20 and would
  // convert back as "mp4 " with the space.
  EXPECT_EQ(trov::fourcc_from_string("mp4"), 0x6D703420u);
  EXPECT_EQ(trov::fourcc_from_string(""), 0x20202020u);
  EXPECT_EQ(trov::fourcc_from_string("a"), 0x61202020u);
  // Every character contributes exactly its byte, also above 0x7F.
  EXPECT_EQ(trov::fourcc_from_string("\xFF\x80"), 0xFF802020u);
  EXPECT_EQ(trov::fourcc_to_string(trov::fourcc_from_string("hvc1")), "hvc1");

  failure_t const f = failure_of([] { trov::fourcc_from_string("abcde"); });
  EXPECT_EQ(f.code_, TROV_400);
  EXPECT_EQ(f.text_, "not a fourcc code");
}

// -- strings and paths ------------------------------------------------------

TEST(Strings, Trim)
{
  struct row_t
  {
    std::string input_;
    std::string left_;  // after trim_left
    std::string right_; // after trim_right
  };
  row_t const rows[] = {
    {"", "", ""},
    {" \t\r\n", "", ""},
    {" \ta b\r\n", "a b\r\n", " \ta b"},
    {"\vx\f", "\vx\f", "\vx\f"}, // only the four blanks are trimmed
    {"abc", "abc", "abc"},
  };
  for(row_t const& r : rows)
  {
    // Both functions return a pointer into the input and change nothing. For a text of blanks
    // only, trim_left returns last and trim_right returns first, so both ranges are empty.
    char const* first = r.input_.data();
    char const* last = end_of(r.input_);
    EXPECT_EQ(std::string(trov::trim_left(first, last), last), r.left_);
    EXPECT_EQ(std::string(first, trov::trim_right(first, last)), r.right_);
  }
}

TEST(Strings, AsciiCaseOfEveryByte)
{
  for(int i = 0; i != 256; ++i)
  {
    char const c = static_cast<char>(i);
    // The comparison uses i and not c, because c is negative for values from 128 on where char is
    // signed.
    bool const upper = i >= 'A' && i <= 'Z';
    bool const lower = i >= 'a' && i <= 'z';
    // Only the 26 letters move; '@'/'`', '['/'{' and bytes >= 0x80 (which a
    // Latin-1 locale would fold) stay as they are.
    EXPECT_EQ(trov::to_lower_ascii(c), upper ? static_cast<char>(i + 32) : c)
      << i;
    EXPECT_EQ(trov::to_upper_ascii(c), lower ? static_cast<char>(i - 32) : c)
      << i;
  }
  EXPECT_EQ(trov::to_lower_ascii(std::string_view("Content-TYPE: \xC4x")),
            "content-type: \xC4x");
  EXPECT_EQ(trov::to_lower_ascii(std::string_view()), "");
}

TEST(Strings, CaseInsensitiveCompare)
{
  using namespace std::string_literals;
  struct row_t
  {
    std::string text_;
    std::string other_;
    bool equals_;
    bool starts_with_; // text_ starts with other_
  };
  // The s suffix keeps the NUL and what follows it; a plain literal would be cut to "a" when
  // converted to std::string.
  row_t const rows[] = {
    {"", "", true, true},
    {"abc", "", false, true},
    {"", "a", false, false},
    {"Content-Length:", "content-length:", true, true},
    {"CONTENT-LENGTH: 5", "content-length:", false, true},
    {"content-len", "content-length:", false, false},
    {"HTTP/1.1 200", "http/", false, true},
    {"bytes ", "BYTES ", true, true},
    {"@[\\]^", "`{|}~", false, false}, // differ only in bit 0x20, no letters
    {"\xC4", "\xE4", false, false},    // Latin-1 letters are not ASCII
    {"a\0b"s, "A\0B"s, true, true},    // an embedded NUL is an ordinary byte
    {"a\0b"s, "a"s, false, true},
    {"multipart", "multipar", false, true},
    {"cookie", "cookiE", true, true},
  };
  for(row_t const& r : rows)
  {
    EXPECT_EQ(trov::iequals(r.text_, r.other_), r.equals_)
      << r.text_ << " / " << r.other_;
    // Equality must not depend on the order of the arguments, so it is checked both ways. The
    // prefix test is not symmetric and is checked one way only.
    EXPECT_EQ(trov::iequals(r.other_, r.text_), r.equals_)
      << r.other_ << " / " << r.text_;
    EXPECT_EQ(trov::istarts_with(r.text_, r.other_), r.starts_with_)
      << r.text_ << " / " << r.other_;
  }
}

TEST(Strings, Split)
{
  using pieces = std::vector<std::string>;
  // A separator ends a piece, so empty pieces at the front and in the middle are kept, but nothing
  // is added after a final separator. An empty text therefore has no pieces and a single comma has
  // one.
  EXPECT_EQ(trov::split(",a,,b,", ','), (pieces{"", "a", "", "b"}));
  EXPECT_EQ(trov::split("", ','), pieces{});
  EXPECT_EQ(trov::split("a", ','), pieces{"a"});
  EXPECT_EQ(trov::split(",", ','), pieces{""});
  EXPECT_EQ(trov::split(",,", ','), (pieces{"", ""}));
  EXPECT_EQ(trov::split("a,b", ','), (pieces{"a", "b"}));
  EXPECT_EQ(trov::split("a b", ','), pieces{"a b"});
}

TEST(Strings, SplitPathSegments)
{
  using pieces = std::vector<std::string>;
  struct row_t
  {
    std::string path_;
    pieces segments_;
  };
  // "." is dropped, and ".." removes the segment before it unless there is none or that one is
  // itself "..", in which case it is kept. "a/b/../../.." loses b, then a, and keeps the last
  // "..". In "/.." the leading slash makes an empty segment, and that is what ".." removes.
  row_t const rows[] = {
    {"", {}},
    {"a/b", {"a", "b"}},
    {"/a/b", {"", "a", "b"}},
    {"a//b", {"a", "", "b"}},
    {"a/", {"a"}},
    {"a/./b/.", {"a", "b"}},
    {"a/../b", {"b"}},
    {"..", {".."}},
    {"../a", {"..", "a"}},
    {"../../a", {"..", "..", "a"}},
    {"a/b/../../..", {".."}},
    {"/..", {}},
    {"a\\..\\b", {"a\\..\\b"}},
    {"...", {"..."}},
  };
  for(row_t const& r : rows)
    EXPECT_EQ(trov::split_path_segments(r.path_.data(), end_of(r.path_)),
              r.segments_)
      << r.path_;
}

TEST(Paths, BasenameAndDirname)
{
  EXPECT_EQ(trov::dirname("file"), ".");
  EXPECT_EQ(trov::dirname("/file"), "");
  EXPECT_EQ(trov::dirname("a/b/c"), "a/b");
  // A slash takes precedence: the backslash separates only in a path without a slash. So "a\b/c"
  // is cut at the slash, and "a/b\c" has the base name "b\c".
  EXPECT_EQ(trov::dirname("a\\b/c"), "a\\b");
  EXPECT_EQ(trov::dirname("a\\b\\c"), "a\\b");
  EXPECT_EQ(trov::basename("file"), "file");
  EXPECT_EQ(trov::basename("a\\b/c"), "c");
  EXPECT_EQ(trov::basename("a/b\\c"), "b\\c");
  EXPECT_EQ(trov::basename("a\\b\\c"), "c");
  EXPECT_EQ(trov::basename("dir/"), "");
}

TEST(Paths, FindExtension)
{
  struct row_t
  {
    std::string path_;
    std::size_t position_; // npos: the end
  };
  std::size_t const end = std::string::npos;
  // The position is that of the last dot, provided no slash follows it; a dot at the start of a
  // name counts as well. Unlike in basename, a backslash is no separator here even without a
  // slash, so "a.b\c" has its extension at 1.
  row_t const rows[] = {
    {"movie.mp4", 5}, {"a.tar.gz", 5}, {".mp4", 0},  {"a/.mp4", 2},
    {"a.b/c", end},   {"noext", end},  {"", end},    {"a.b\\c", 1},
    {"dir/", end},    {"a.", 1},
  };
  for(row_t const& r : rows)
  {
    char const* first = r.path_.data();
    char const* last = end_of(r.path_);
    // A path without an extension yields last, which lets callers use the result as the end of the
    // stem without a special case.
    char const* expected = r.position_ == end ? last : first + r.position_;
    EXPECT_EQ(trov::find_extension(first, last), expected) << r.path_;
  }
}

TEST(Paths, ReplaceExtension)
{
  // The new extension brings its own dot, since the old one is removed together with its dot.
  // Without an old extension the new one is appended, and in "a.b/c" the dot of the directory is
  // left alone.
  EXPECT_EQ(trov::replace_extension("movie.ismv", ".ism"), "movie.ism");
  EXPECT_EQ(trov::replace_extension("movie", ".ism"), "movie.ism");
  EXPECT_EQ(trov::replace_extension("a.b/c", ".x"), "a.b/c.x");
  EXPECT_EQ(trov::replace_extension("a/movie.tar.gz", ".zip"),
            "a/movie.tar.zip");
  EXPECT_EQ(trov::replace_extension("movie.ismv", ""), "movie");
  EXPECT_EQ(trov::replace_extension(".ismv", ".ism"), ".ism");
}

TEST(Strings, TruncateWithEllipsis)
{
  struct row_t
  {
    std::size_t size_;
    std::size_t limit_;
    std::string expected_; // empty: unchanged
  };
  std::string const text(100, 'a');
  // A text of at least limit - 3 characters is cut to that length and gets the dots, so the result
  // has exactly limit characters: with limit 80, size 77 changes and 76 does not. A limit below 3
  // has no room for the dots and leaves the text as it is.
  row_t const rows[] = {
    {78, 80, std::string(77, 'a') + "..."},
    {77, 80, std::string(77, 'a') + "..."},
    {80, 80, std::string(77, 'a') + "..."},
    {100, 80, std::string(77, 'a') + "..."},
    {76, 80, ""},
    {100, 2, ""},
    {0, 2, ""},
    {0, 3, "..."},
    {5, 3, "..."},
  };
  for(row_t const& r : rows)
  {
    std::string const input = text.substr(0, r.size_);
    std::string const expected = r.expected_.empty() ? input : r.expected_;
    EXPECT_EQ(trov::truncate_with_ellipsis(input, r.limit_), expected)
      << r.size_ << " " << r.limit_;
    // The second variant is given a copy of its own, so input stays intact.
    EXPECT_EQ(trov::truncate_with_ellipsis_move(std::string(input), r.limit_),
              expected)
      << r.size_ << " " << r.limit_;
  }
}

// -- bits -------------------------------------------------------------------

TEST(Bits, PopcountAndReverse)
{
  EXPECT_EQ(trov::popcount32(0), 0u);
  EXPECT_EQ(trov::popcount32(0xFFFFFFFF), 32u);
  EXPECT_EQ(trov::popcount32(0x80000001), 2u);
  // The argument may be wider than a byte, but only its low eight bits count: 0x1FF gives 8 and
  // 0x100 gives 0.
  EXPECT_EQ(trov::popcount8(0x1FF), 8u);
  EXPECT_EQ(trov::popcount8(0x100), 0u);
  EXPECT_EQ(trov::popcount8(0xA5), 4u);

  EXPECT_EQ(trov::reverse_bits32(1), 0x80000000u);
  // The hex digits come out in reverse order, each with its four bits mirrored: 8 becomes 1, 7
  // becomes E, and so on to 1, which becomes 8.
  EXPECT_EQ(trov::reverse_bits32(0x12345678), 0x1E6A2C48u);
  EXPECT_EQ(trov::reverse_bits32(0xF0000000), 0x0000000Fu);

  std::mt19937 random(3);
  for(int i = 0; i != 1000; ++i)
  {
    uint32_t const v = static_cast<uint32_t>(random());
    // The bitset is a slow but independent model: bit b moves to place 31 - b, and count() gives
    // the number of set bits.
    std::bitset<32> const bits(v);
    EXPECT_EQ(trov::popcount32(v), bits.count());
    std::bitset<32> reversed;
    for(int b = 0; b != 32; ++b)
      reversed[31 - b] = bits[b];
    EXPECT_EQ(trov::reverse_bits32(v), reversed.to_ulong());
  }
}

} // namespace
