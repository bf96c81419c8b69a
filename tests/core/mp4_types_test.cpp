/*
 * Checks the basic value types: the 128-bit identifier with its hex, UUID, base64 and byte forms,
 * the reduced fractions and their arithmetic, ceil_log2, and the optional that checks every read.
 * One sample value goes through the text and byte forms in both directions, so a writer and a
 * reader that disagree show up against the same literal. Fractions are tested at the edges of
 * their integer widths, where a product or a shift would overflow first. Failures are pinned by
 * status, condition and message.
 */
#include "core/mp4_types.h"

#include "core/mp4_exception.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using trov_test::thrown_by;
using trov_test::expect_check;

using trov::frac32_t;
using trov::frac64_t;
using trov::uint128_t;

uint128_t from_hex(std::string const& text)
{
  return uint128_t::uint128_t_from_hex(text.data(), text.data() + text.size());
}

uint128_t from_uuid(std::string const& text)
{
  return trov::uuid_to_uint128(text.data(), text.data() + text.size());
}

// High half first. The digits rise in one half and fall in the other, so swapped halves or
// reversed bytes give a different value.
uint128_t const sample(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);

TEST(uint128, text_forms_of_the_sample_value)
{
  // The flag picks the case of the letters: 0 gives upper case, 1 lower case.
  EXPECT_EQ(trov::uint128_to_hex(sample, 0),
            "0123456789ABCDEFFEDCBA9876543210");
  EXPECT_EQ(trov::uint128_to_hex(sample, 1),
            "0123456789abcdeffedcba9876543210");
  // Only the case flag means anything for a fixed-width value.
  EXPECT_EQ(trov::uint128_to_hex(uint128_t(0, 1), 2),
            "00000000000000000000000000000001");
  EXPECT_EQ(trov::uint128_to_uuid(sample),
            "01234567-89AB-CDEF-FEDC-BA9876543210");
}

TEST(uint128, parses_back_from_every_text_form)
{
  char const* const texts[] = {
    "0123456789ABCDEFFEDCBA9876543210", // hex
    "0123456789abcdeffedcba9876543210", // lower-case hex
  };
  for(char const* text : texts)
    EXPECT_EQ(from_hex(text), sample) << text;

  // The last literal is in two pieces because a \x escape takes every hex digit after it: unsplit,
  // the "BA98..." would become part of the character.
  char const* const uuids[] = {
    "01234567-89AB-CDEF-FEDC-BA9876543210",
    "{01234567-89AB-CDEF-FEDC-BA9876543210}",
    "01234567-89ab-cdef-fedc-ba9876543210",
    "{01234567-89ab-cdef-fedc-ba9876543210}",
    // The separator positions are not examined.
    "01234567x89ABzCDEF FEDC\xff" "BA9876543210",
  };
  for(char const* text : uuids)
  {
    EXPECT_EQ(from_uuid(text), sample) << text;
    EXPECT_EQ(trov::uuid_to_uint128_ntbs(text), sample) << text;
  }
}

TEST(uint128, hex_of_the_wrong_length_or_with_a_bad_digit_fails)
{
  for(std::string text : {std::string(31, '0'), std::string(33, '0'),
                          std::string()})
    expect_check([&] { from_hex(text); }, TROV_500, "last - first == 32",
                 "Illegal uint128_t hex16 string");
  // Has the right 32 characters, so the length check passes and the 'g' at the end is what fails.
  expect_check([] { from_hex("0123456789ABCDEFFEDCBA987654321g"); }, TROV_500,
               "out < 16", "Illegal character in hex16 string");
}

TEST(uint128, bad_uuid_texts_throw_invalid_uuid)
{
  struct row
  {
    std::string text;
    std::string message;
  };
  std::string const uuid = "01234567-89AB-CDEF-FEDC-BA9876543210";
  // Braces come off as a pair, before the length is checked and before the message is made; a
  // single brace counts as an ordinary character.
  row const rows[] = {
    {uuid + "0", "Invalid uuid (" + uuid + "0)"},
    // Only an opening brace: it stays and the length is wrong.
    {"{" + uuid, "Invalid uuid ({" + uuid + ")"},
    {uuid + "}", "Invalid uuid (" + uuid + "})"},
    // Braces are removed from the text shown.
    {"{abc}", "Invalid uuid (abc)"},
    {"", "Invalid uuid ()"},
    {"{}", "Invalid uuid ()"},
    {"{", "Invalid uuid ({)"},
  };
  for(row const& r : rows)
  {
    trov::exception const e = thrown_by([&] { from_uuid(r.text); });
    EXPECT_EQ(e.get_result(), TROV_415) << r.text;
    EXPECT_STREQ(e.what(), r.message.c_str());
    // The reader of zero-terminated texts has to give the same message as the one that takes two
    // pointers.
    trov::exception const n =
      thrown_by([&] { trov::uuid_to_uint128_ntbs(r.text.c_str()); });
    EXPECT_STREQ(n.what(), r.message.c_str());
  }
  // With the right length, the text gets as far as the hex digits, whose check answers 500 and not
  // the 415 of a malformed UUID.
  expect_check([] { from_uuid("0123456g-89AB-CDEF-FEDC-BA9876543210"); },
               TROV_500, "out < 16", "Illegal character in hex16 string");
}

TEST(uint128, base64_of_the_sixteen_big_endian_bytes)
{
  // 128 bits in groups of six fill 22 characters, and "==" pads them to a multiple of four.
  EXPECT_EQ(trov::uint128_to_base64(uint128_t()),
            std::string(22, 'A') + "==");
  // Bytes 00 01 ... 0F.
  EXPECT_EQ(trov::uint128_to_base64(
              uint128_t(0x0001020304050607ull, 0x08090A0B0C0D0E0Full)),
            "AAECAwQFBgcICQoLDA0ODw==");
}

TEST(uint128, bytes_are_big_endian_high_half_first)
{
  uint8_t const bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                             0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  EXPECT_EQ(trov::read_uint128(bytes), sample);
  // One byte more than the value needs; the marker in it shows a write past the sixteenth byte.
  uint8_t out[17];
  out[16] = 0x5A;
  EXPECT_EQ(trov::write_uint128(out, sample), out + 16);
  EXPECT_EQ(std::memcmp(out, bytes, 16), 0);
  EXPECT_EQ(out[16], 0x5A);
}

TEST(uint128, ordering_compares_the_high_halves_first)
{
  // b has the largest possible low half and is still the smaller one, so low halves count only
  // between equal high halves.
  uint128_t const a(1, 0);
  uint128_t const b(0, ~0ull);
  EXPECT_TRUE(b < a);
  EXPECT_TRUE(a > b);
  EXPECT_TRUE(b <= a);
  EXPECT_TRUE(a >= b);
  EXPECT_TRUE(uint128_t(1, 1) > a);
  EXPECT_TRUE(a == uint128_t(1, 0));
  EXPECT_TRUE(a != b);
  EXPECT_EQ(uint128_t(), uint128_t(0, 0));

  trov::optional<uint128_t> absent;
  EXPECT_FALSE(absent.has_value());
  absent = sample;
  EXPECT_EQ(*absent, sample);
}

TEST(fraction, reduction)
{
  struct row
  {
    uint32_t x, y, rx, ry;
  };
  // Zero is reduced to 0/1 whatever its denominator, even 0/0, and 5/0 becomes 1/0 without a
  // division by zero. 48000/1024 shares the factor 128, which leaves 375/8.
  row const rows[] = {
    {0, 25, 0, 1},         {30000, 1001, 30000, 1001}, {50, 2, 25, 1},
    {0, 0, 0, 1},          {5, 0, 1, 0},               {48000, 1024, 375, 8},
    {0xFFFFFFFF, 0xFFFFFFFF, 1, 1},
  };
  for(row const& r : rows)
  {
    // The terms are set one by one because the constructor that takes them reduces at once,
    // leaving the function under test nothing to do.
    frac32_t f;
    f.x_ = r.x;
    f.y_ = r.y;
    trov::reduce_fraction_u32_u32(f);
    EXPECT_EQ(f.x_, r.rx) << r.x << "/" << r.y;
    EXPECT_EQ(f.y_, r.ry) << r.x << "/" << r.y;

    frac64_t g;
    g.x_ = r.x;
    g.y_ = r.y;
    trov::reduce_fraction_u64_u32(g);
    EXPECT_EQ(g.x_, r.rx);
    EXPECT_EQ(g.y_, r.ry);

    uint64_t x = r.x;
    uint64_t y = r.y;
    trov::reduce_fraction_u64_u64(x, y);
    EXPECT_EQ(x, r.rx);
    EXPECT_EQ(y, r.ry);
  }

  // A 64-bit numerator sharing a factor with the denominator.
  frac64_t big;
  big.x_ = 90000ull * 0x100000000ull;
  big.y_ = 90000;
  trov::reduce_fraction_u64_u32(big);
  EXPECT_EQ(big.x_, 0x100000000ull);
  EXPECT_EQ(big.y_, 1u);

  // 3 * 2^62 over 2^63: the common factor is 2^62, and both terms use the top bit, so signed
  // arithmetic would go wrong here.
  uint64_t x = 3ull << 62;
  uint64_t y = 1ull << 63;
  trov::reduce_fraction_u64_u64(x, y);
  EXPECT_EQ(x, 3u);
  EXPECT_EQ(y, 2u);
}

TEST(fraction, made_from_terms_it_is_reduced_and_defaults_to_zero)
{
  frac32_t const f(50, 2);
  EXPECT_EQ(f.x_, 25u);
  EXPECT_EQ(f.y_, 1u);
  // The default is 0/1, a valid zero, and not 0/0.
  frac32_t const zero;
  EXPECT_EQ(zero.x_, 0u);
  EXPECT_EQ(zero.y_, 1u);
  frac32_t const z(0, 25);
  EXPECT_EQ(z.y_, 1u);
  EXPECT_EQ(frac64_t::max().x_, ~0ull);
  EXPECT_EQ(frac64_t::max().y_, 1u);
}

TEST(fraction, comparison_by_exact_cross_products)
{
  // Setting x_ by hand skips the reduction, so comparing the terms one by one would find 0/1001
  // and 0/1 different.
  frac32_t cleared(30000, 1001);
  cleared.x_ = 0; // 0/1001 is still zero
  EXPECT_TRUE(cleared == frac32_t(0, 1));
  EXPECT_TRUE(frac32_t(1, 3) < frac32_t(1, 2));
  EXPECT_TRUE(frac32_t(24000, 1001) < frac32_t(24, 1));
  EXPECT_TRUE(frac32_t(24000, 1001) != frac32_t(24, 1));

  // Cross products beyond 64 bits.
  frac64_t a;
  // The two fractions differ by one in a 64-bit numerator, and the products need 96 bits; rounding
  // to double or wrapping at 64 bits would lose the difference.
  a.x_ = ~0ull;
  a.y_ = 0xFFFFFFFF;
  frac64_t b;
  b.x_ = ~0ull - 1;
  b.y_ = 0xFFFFFFFF;
  EXPECT_TRUE(b < a);
  EXPECT_TRUE(a > b);
  EXPECT_TRUE(a != b);
  frac64_t c;
  // 2^63 / 2^31, left unreduced, equals 2^32 / 1.
  c.x_ = 0x8000000000000000ull;
  c.y_ = 0x80000000u;
  EXPECT_TRUE(c == frac64_t(0x100000000ull, 1));
  EXPECT_TRUE(frac64_t(10, 1) != frac64_t::max());
  EXPECT_TRUE(frac64_t(10, 1) < frac64_t::max());
}

TEST(fraction, time_to_sequence_counts_whole_durations)
{
  // The result is the whole number of durations that fit, rounded down: 7/2 holds three of length
  // 1, and 3600 / 2.002 is 1798.2, so 1798.
  EXPECT_EQ(trov::time_to_sequence(frac64_t(10, 1), frac32_t(2, 1)), 5u);
  EXPECT_EQ(trov::time_to_sequence(frac64_t(7, 2), frac32_t(1, 1)), 3u);
  // 3600 s in 2.002 s segments (2002/1000).
  EXPECT_EQ(trov::time_to_sequence(frac64_t(3600, 1), frac32_t(2002, 1000)),
            1798u);
  EXPECT_EQ(trov::time_to_sequence(frac64_t(0, 1), frac32_t(2, 1)), 0u);

  frac64_t no_denominator;
  no_denominator.x_ = 10;
  no_denominator.y_ = 0;
  expect_check(
    [&] { trov::time_to_sequence(no_denominator, frac32_t(2, 1)); },
    TROV_500, "y", "trov::time_to_sequence");
  // Defaults to 0/1, a duration of zero, which cannot be divided by and fails the same check as
  // the missing denominator above.
  frac32_t no_duration;
  expect_check([&] { trov::time_to_sequence(frac64_t(10, 1), no_duration); },
               TROV_500, "y", "trov::time_to_sequence");
}

TEST(ceil_log2, bits_for_the_numbers_below_n)
{
  struct row
  {
    uint32_t n, bits;
  };
  // The result is the smallest number of bits that can tell n values apart: 5 needs 3, while 1
  // needs none. 0 gives 32, which fits n - 1 wrapping round to 0xFFFFFFFF.
  row const rows[] = {
    {0, 32},          {1, 0},           {2, 1},           {3, 2},
    {4, 2},           {5, 3},           {8, 3},           {9, 4},
    {256, 8},         {257, 9},         {0x80000000u, 31}, {0x80000001u, 32},
    {0xFFFFFFFFu, 32},
  };
  for(row const& r : rows)
    EXPECT_EQ(trov::ceil_log2(r.n), r.bits) << r.n;
}

} // namespace

namespace {

TEST(optional, reading_an_absent_value_is_a_checked_failure)
{
  trov::optional<uint128_t> absent;
  trov::optional<std::string> const absent_text;
  // Both ways of reading, '*' and '->', are checked, also on a const object; the casts to void
  // mark the results as unused on purpose.
  expect_check([&] { static_cast<void>(*absent); }, TROV_500, "alive_",
               "trov::optional");
  expect_check([&] { static_cast<void>(absent_text->size()); }, TROV_500,
               "alive_", "trov::optional");

  trov::optional<std::string> present = std::string("kid");
  EXPECT_EQ(*present, "kid");
  EXPECT_EQ(present->size(), 3u);
  // A std::optional converts implicitly and brings its value along.
  std::optional<std::string> const plain("plain");
  trov::optional<std::string> const converted = plain;
  EXPECT_EQ(*converted, "plain");
  present.reset();
  EXPECT_FALSE(present);
}

} // namespace
