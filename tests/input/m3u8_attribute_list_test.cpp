// The attribute lists of playlist tags and the converters of their values.

#include "input/m3u8_attribute_list.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using trov::hls::on_raw_attribute_t;
using trov_test::expect_check;
using trov_test::expect_failure_containing;

using triple_t = std::tuple<std::string, std::string, std::string>;

// Keeps one tuple for each call, in call order, so the tests see the order of the attributes and
// any repeated name. The strings are stored by value and do not depend on the parsed text.
struct collect_t : on_raw_attribute_t
{
  void handle(std::string const& name, std::string const& value,
              std::string const& raw_value) override
  {
    seen.emplace_back(name, value, raw_value);
  }
  std::vector<triple_t> seen;
};

// The parser takes a pointer pair, so the text needs no terminator. A temporary made from a table
// row lives until the call has returned.
std::vector<triple_t> attributes_of(std::string const& text)
{
  collect_t collect;
  trov::hls::parse_attribute_list(text.data(), text.data() + text.size(),
                                  collect);
  return collect.seen;
}

TEST(m3u8_attribute_list, reads_names_values_and_raw_values)
{
  struct row_t
  {
    // Each expected triple is the name, the value without its quotes, and the value as written:
    // URI="k?a=1,b=2" gives k?a=1,b=2 and then the same text in quotes.
    char const* text;
    std::vector<triple_t> expected;
  };
  row_t const rows[] = {
    {"", {}},
    {"METHOD=AES-128,URI=\"k?a=1,b=2\"",
     {{"METHOD", "AES-128", "AES-128"}, {"URI", "k?a=1,b=2", "\"k?a=1,b=2\""}}},
    // A comma inside quotes belongs to the value.
    {"CODECS=\"avc1.64001f,mp4a.40.2\",BANDWIDTH=1",
     {{"CODECS", "avc1.64001f,mp4a.40.2", "\"avc1.64001f,mp4a.40.2\""},
      {"BANDWIDTH", "1", "1"}}},
    // A trailing comma ends the list.
    {"A=1,", {{"A", "1", "1"}}},
    // Text between a closing quote and the next comma is skipped.
    {"A=\"x\"junk,B=2", {{"A", "x", "\"x\""}, {"B", "2", "2"}}},
    // Leading blanks are skipped, the name is not trimmed on the right.
    {"A=1, \t B =2", {{"A", "1", "1"}, {"B ", "2", "2"}}},
    {"=1,E=", {{"", "1", "1"}, {"E", "", ""}}},
    {"Q=\"\"", {{"Q", "", "\"\""}}},
    // An unquoted value may hold '=' and '"' after its first character.
    {"X=a=b\"c", {{"X", "a=b\"c", "a=b\"c"}}},
  };
  for(auto const& row : rows)
    EXPECT_EQ(attributes_of(row.text), row.expected) << row.text;
}

TEST(m3u8_attribute_list, refuses_broken_lists)
{
  struct row_t
  {
    // The condition is the text of the check that must fail, so a row refused for another reason
    // does not pass.
    char const* text;
    char const* condition;
    char const* where;
  };
  // A comma at the very end closes a list, but a comma and a blank start another attribute, which
  // then lacks its '='.
  row_t const rows[] = {
    {"A=1, ", "separator != last", "Invalid attribute list"},
    {"A=1,B", "separator != last", "Invalid attribute list"},
    {"NAME", "separator != last", "Invalid attribute list"},
    {"A=\"open", "stripped_value_end != last", "Invalid quoted attribute"},
    {"A=1,B=\"", "stripped_value_end != last", "Invalid quoted attribute"},
  };
  for(auto const& row : rows)
  {
    SCOPED_TRACE(row.text);
    expect_check([&] { attributes_of(row.text); }, TROV_415, row.condition,
                 row.where);
  }
}

TEST(m3u8_attribute_list, converts_frame_rates_resolutions_and_codecs)
{
  struct rate_t
  {
    char const* text;
    uint32_t x;
    uint32_t y;
  };
  // The decimals become a reduced fraction: 23.976 is 23976/1000, and dividing both by 8 gives
  // 2997/125.
  rate_t const rates[] = {
    {"25", 25, 1},         {"29.970", 2997, 100}, {"23.976", 2997, 125},
    {"59.94", 2997, 50},   {"0", 0, 1},           {"50.000", 50, 1},
  };
  for(auto const& rate : rates)
  {
    trov::frac32_t const f = trov::hls::parse_frame_rate(rate.text);
    EXPECT_EQ(f.x_, rate.x) << rate.text;
    EXPECT_EQ(f.y_, rate.y) << rate.text;
  }
  expect_failure_containing([] { trov::hls::parse_frame_rate(""); },
                            TROV_PARSE_ERROR, "missing time specifier");
  // The value is a valid number, but its numerator exceeds 4294967295, the largest that fits in 32
  // bits.
  expect_check([] { trov::hls::parse_frame_rate("9999999999"); }, TROV_415,
               "x <= std::numeric_limits<uint32_t>::max()",
               "Invalid FRAME-RATE");

  EXPECT_EQ(trov::hls::parse_resolution("1920x1080"),
            std::make_pair(1920u, 1080u));
  // The separator is a lower-case x, so with 'X' none is found.
  expect_check([] { trov::hls::parse_resolution("1920X1080"); }, TROV_415,
               "separator != last", "Invalid RESOLUTION");
  expect_failure_containing([] { trov::hls::parse_resolution("12ax3"); },
                            TROV_415, "Invalid character conversion");
  expect_failure_containing(
    [] { trov::hls::parse_resolution("4294967296x1"); }, TROV_415,
    "Positive integer overflow");

  using strings = std::vector<std::string>;
  EXPECT_EQ(trov::hls::parse_codecs("avc1.64001f,mp4a.40.2"),
            (strings{"avc1.64001f", "mp4a.40.2"}));
  // An empty piece between two commas is kept, while the one after the last comma is not.
  EXPECT_EQ(trov::hls::parse_codecs("a,,b,"), (strings{"a", "", "b"}));
  EXPECT_EQ(trov::hls::parse_codecs(" a"), (strings{" a"}));
  EXPECT_EQ(trov::hls::parse_codecs(""), strings{});
}

TEST(m3u8_attribute_list, reads_ivs_and_map_byte_ranges)
{
  // The first 16 digits fill the high half and the last 16 the low half; prefix and digits may be
  // in either case.
  EXPECT_EQ(trov::hls::parse_iv("0X000102030405060708090A0B0C0D0E0F"),
            trov::uint128_t(0x0001020304050607ull, 0x08090a0b0c0d0e0full));
  EXPECT_EQ(trov::hls::parse_iv("0xffffffffffffffffffffffffffffffff"),
            trov::uint128_t(~0ull, ~0ull));
  // 31 digits, 33 digits, and a wrong prefix.
  expect_check([] { trov::hls::parse_iv("0x000102030405060708090a0b0c0d0e0"); },
               TROV_415, "stripped_value_size == 34", "Invalid IV");
  expect_check(
    [] { trov::hls::parse_iv("0x000102030405060708090a0b0c0d0e0f0"); },
    TROV_415, "stripped_value_size == 34", "Invalid IV");
  // Two zeros and 32 digits make 34 characters, so the length check passes and the prefix check is
  // the one that fails.
  expect_check(
    [] { trov::hls::parse_iv("00000102030405060708090a0b0c0d0e0f"); },
    TROV_415,
    "stripped_value[0] == '0' && (stripped_value[1] == 'x' || "
    "stripped_value[1] == 'X')",
    "Invalid IV");
  expect_failure_containing(
    [] { trov::hls::parse_iv("0x000102030405060708090a0b0c0d0e0g"); },
    TROV_415, "hex16");

  // The pair is size first, then offset, in the order of the text.
  EXPECT_EQ(trov::hls::parse_map_byterange("720@0"),
            std::make_pair(uint64_t(720), uint64_t(0)));
  // The largest 64-bit offset is accepted; the two numbers are read independently of each other.
  EXPECT_EQ(trov::hls::parse_map_byterange("1@18446744073709551615"),
            std::make_pair(uint64_t(1), uint64_t(18446744073709551615ull)));
  // The offset is required here, whereas an EXT-X-BYTERANGE line may leave it out.
  expect_check([] { trov::hls::parse_map_byterange("720"); }, TROV_415,
               "offset != last", "BYTERANGE misses @");
}

} // namespace
