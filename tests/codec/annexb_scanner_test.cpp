// The Annex B scanner against a plain reading of the whole stream at once,
// however the stream is cut into pieces: start codes split between pieces,
// 3- and 4-byte codes, zeros that are data and zeros that are not.

#include "codec/annexb_scanner.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace trov_test {
namespace {

using bytes_t = std::vector<uint8_t>;

// Hex digits, spaces between them for reading.
bytes_t hex(std::string text)
{
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return bytes_of_hex(text);
}

// What the scanner hands on: the bytes before the first start code, then
// each unit's bytes, as hex texts.
std::vector<std::string> units_of(uint32_t header_bytes, std::vector<bytes_t> const& pieces)
{
  trov::annexb_scanner_t scanner(header_bytes);
  std::vector<bytes_t> units(1);
  for(bytes_t const& piece : pieces)
    scanner.scan(
      piece.data(), piece.data() + piece.size(), [&] { units.emplace_back(); },
      [&](uint8_t const* first, uint8_t const* last) {
        ASSERT_NE(first, last);
        units.back().insert(units.back().end(), first, last);
      });
  scanner.reset();
  std::vector<std::string> result;
  for(bytes_t const& unit : units)
    result.push_back(hex_of_bytes(unit));
  return result;
}

std::vector<std::string> units_of(uint32_t header_bytes, bytes_t const& stream)
{
  return units_of(header_bytes, std::vector<bytes_t>{stream});
}

// The stream cut before each offset of `cuts`.
std::vector<bytes_t> cut(bytes_t const& stream, std::vector<std::size_t> const& cuts)
{
  std::vector<bytes_t> pieces;
  std::size_t from = 0;
  for(std::size_t to : cuts)
  {
    pieces.emplace_back(stream.begin() + long(from), stream.begin() + long(to));
    from = to;
  }
  pieces.emplace_back(stream.begin() + long(from), stream.end());
  return pieces;
}

struct case_t
{
  char const* name;
  uint32_t header_bytes;
  char const* stream;
  std::vector<std::string> units;
};

void PrintTo(case_t const& c, std::ostream* os)
{
  *os << c.name;
}

class annexb_scanner_cases : public testing::TestWithParam<case_t>
{
};

// Whole, one byte at a time, and cut in two at every offset: the units
// are the same.
TEST_P(annexb_scanner_cases, finds_the_units_however_the_stream_is_cut)
{
  case_t const& c = GetParam();
  bytes_t const stream = hex(c.stream);
  EXPECT_EQ(units_of(c.header_bytes, stream), c.units);
  std::vector<std::size_t> every;
  for(std::size_t at = 0; at <= stream.size(); ++at)
  {
    SCOPED_TRACE(at);
    EXPECT_EQ(units_of(c.header_bytes, cut(stream, {at})), c.units);
    every.push_back(at);
  }
  EXPECT_EQ(units_of(c.header_bytes, cut(stream, every)), c.units);
}

INSTANTIATE_TEST_SUITE_P(
  streams, annexb_scanner_cases,
  testing::Values(
    case_t{"three_byte_codes", 1, "000001 65aabb 000001 41cc", {"", "65aabb", "41cc"}},
    case_t{"four_byte_codes", 1, "00000001 09f0 00000001 65aa", {"", "09f0", "65aa"}},
    // The zeros before a code end no unit, however many.
    case_t{"trailing_zero_bytes", 1, "000001 65aa 0000000000 000001 41", {"", "65aa", "41"}},
    case_t{"zeros_at_the_end", 1, "000001 65aa 000000", {"", "65aa"}},
    case_t{"emulation_prevention", 1, "000001 65 000003 01 000003 00 000003 02",
           {"", "6500000301000003000000" "0302"}},
    case_t{"a_one_after_one_zero", 1, "000001 65 0001 00 01 aa", {"", "65000100" "01aa"}},
    case_t{"zeros_then_data", 1, "000001 65 0000 aa 0000 0000 bb", {"", "650000aa00000000bb"}},
    case_t{"bytes_before_the_first_code", 1, "aabb 000001 65", {"aabb", "65"}},
    case_t{"only_zeros", 1, "0000000000000000", {""}},
    case_t{"a_code_at_the_end", 1, "000001 65aa 000001", {"", "65aa", ""}},
    // The header is taken as it is: a zero in it begins no code.
    case_t{"hevc_header_with_a_zero", 2, "000001 0001 aa 000001 4601 50",
           {"", "0001aa", "460150"}},
    case_t{"avc_header_of_zero", 1, "000001 00 0001 41", {"", "00000141"}}),
  [](testing::TestParamInfo<case_t> const& info) { return std::string(info.param.name); });

TEST(annexb_scanner, empty_pieces_change_nothing)
{
  bytes_t const stream = hex("0000 01 65 aa00 00");
  std::vector<bytes_t> const pieces = {{}, bytes_t(stream.begin(), stream.begin() + 2), {},
                                       bytes_t(stream.begin() + 2, stream.end()), {}};
  EXPECT_EQ(units_of(1, pieces), (std::vector<std::string>{"", "65aa"}));
}

// A payload of only zeros between two others: its zeros are data when a
// byte other than a one follows, the end of the unit when a one does.
TEST(annexb_scanner, a_piece_of_only_zeros)
{
  bytes_t const zeros(184, 0);
  std::string const data_zeros = hex_of_bytes(zeros);
  EXPECT_EQ(units_of(1, {hex("000001 65aa"), zeros, hex("bb")}),
            (std::vector<std::string>{"", "65aa" + data_zeros + "bb"}));
  EXPECT_EQ(units_of(1, {hex("000001 65aa"), zeros, hex("01 41")}),
            (std::vector<std::string>{"", "65aa", "41"}));
}

// A plain reading of the whole stream: every run of two or more zeros and
// a one is a code; the header after it is taken as it is.
std::vector<std::string> plain_units(uint32_t header_bytes, bytes_t const& s)
{
  std::vector<bytes_t> units(1);
  bytes_t zeros;
  for(std::size_t i = 0; i < s.size();)
  {
    if(s[i] == 0)
    {
      zeros.push_back(0);
      ++i;
      continue;
    }
    if(s[i] == 1 && zeros.size() >= 2)
    {
      zeros.clear();
      units.emplace_back();
      ++i;
      for(uint32_t n = 0; n != header_bytes && i < s.size(); ++n)
        units.back().push_back(s[i++]);
      continue;
    }
    units.back().insert(units.back().end(), zeros.begin(), zeros.end());
    zeros.clear();
    units.back().push_back(s[i++]);
  }
  std::vector<std::string> result;
  for(bytes_t const& unit : units)
    result.push_back(hex_of_bytes(unit));
  return result;
}

// Units of many pieces, as a picture of many transport packets is: random
// bytes rich in zeros and ones, cut into random pieces.
TEST(annexb_scanner, agrees_with_a_plain_reading_of_long_streams)
{
  std::mt19937 random(73);
  uint8_t const alphabet[] = {0, 0, 0, 1, 1, 3, 0x41, 0x65, 0xaa};
  for(uint32_t header_bytes : {1u, 2u})
    for(int round = 0; round != 200; ++round)
    {
      SCOPED_TRACE(round);
      bytes_t stream(1 + random() % 3000);
      for(uint8_t& byte : stream)
        byte = alphabet[random() % sizeof alphabet];
      std::vector<std::size_t> cuts;
      for(std::size_t at = random() % 200; at < stream.size(); at += random() % 200)
        cuts.push_back(at);
      EXPECT_EQ(units_of(header_bytes, cut(stream, cuts)), plain_units(header_bytes, stream));
    }
}

} // namespace
} // namespace trov_test
