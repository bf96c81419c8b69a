/*
 * Checks the 128-bit product and the conversion of times between timescales. Fixed extreme values
 * and random ones from seeded generators go through the functions, and the results are compared
 * with the same formula in 128-bit arithmetic. The 64-bit forms wrap on overflow, while the 32-bit
 * and signed forms throw, so those tests first work out the exact result and from it decide
 * whether a value or a certain failed check is expected.
 */
#include "core/mp4_math.h"

#include "core/mp4_exception.h"

#include "support/test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

// unsigned __int128 is the oracle: every expected value below is computed in
// full 128-bit arithmetic.

namespace {

using trov_test::thrown_by;

using wide = unsigned __int128;

void expect_rescale_check(std::function<void()> const& f,
                          std::string const& condition)
{
  trov::exception const e = thrown_by(f);
  EXPECT_EQ(e.get_result(), TROV_500);
  std::string const text = e.what();
  // With start position 0, rfind can match at the very beginning only, which makes this a test for
  // a prefix.
  EXPECT_EQ(text.rfind("precondition failed '" + condition + "' in ", 0), 0u)
    << text;
  // The closing parenthesis rules out longer names, so failures of rescale_time_biased and
  // rescale_end_time, tested at the end, must be reported under rescale_time as well.
  EXPECT_NE(text.find(" (trov::rescale_time)"), std::string::npos) << text;
}

// Has to equal the condition quoted in the exception letter for letter; rewording a check, even to
// an equivalent one, means changing these strings.
std::string const u32_condition = "r <= std::numeric_limits<uint32_t>::max()";
// The checks of the signed form: a magnitude that fits 32 bits but not the
// signed result of its sign.
std::string const negative_condition = "r <= 0x80000000u";
std::string const positive_condition =
  "r <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max())";

// Values on both sides of the 32-bit limit, the top bit and the 64-bit limit, where a lost carry
// or a truncated half would show.
uint64_t const extreme_values[] = {
  0, 1, 2, 0xFFFFFFFFull, 0x100000000ull, 0x100000001ull,
  1ull << 63, (1ull << 63) + 1, ~0ull - 1, ~0ull,
};

// Zero is left out because these also serve as divisors. The u32 test below pairs the ten entries
// from both ends by index, so its constants 10 and 9 depend on this count.
uint32_t const timescales[] = {1, 2, 1000, 44100, 48000, 90000, 10000000,
                               0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};

/// Values of every magnitude: random 64-bit, 32-bit and small values.
std::vector<uint64_t> random_values(std::mt19937_64& rng, std::size_t n)
{
  std::vector<uint64_t> values;
  for(std::size_t i = 0; i != n; ++i)
  {
    uint64_t const v = rng();
    switch(i % 4)
    {
    case 0: values.push_back(v); break;
    // The low six bits of v choose a shift of 0 to 63, which spreads the results over all bit
    // lengths.
    case 1: values.push_back(v >> (v % 64)); break;
    case 2: values.push_back(v & 0xFFFFFFFFu); break;
    default: values.push_back(v & 0xFFFFF); break;
    }
  }
  return values;
}

uint32_t random_timescale(std::mt19937_64& rng)
{
  uint64_t const v = rng();
  if(v % 3 == 0)
    return timescales[(v >> 8) % (sizeof(timescales) / sizeof(timescales[0]))];
  // The upper half of v, shifted right by 0 to 31 bits. Small results can become 0, which is
  // replaced by 1 because a zero source timescale is rejected and the oracle would divide by it.
  uint32_t const t = static_cast<uint32_t>(v >> 32) >> ((v >> 16) % 32);
  return t == 0 ? 1 : t;
}

bool equals(trov::uint128_t const& got, wide expected)
{
  return got.high_ == static_cast<uint64_t>(expected >> 64) &&
         got.low_ == static_cast<uint64_t>(expected);
}

/// floor((v * t + d) / f), wrapped to 64 bits as the 64-bit forms wrap.
uint64_t oracle(uint64_t v, uint32_t t, uint32_t f, uint32_t d = 0)
{
  // Widening v before the multiplication keeps the sum exact, as it stays below 2^97. The outer
  // cast then drops the high bits: 2^64 - 1 scaled by 2/1 is 2^65 - 2, which wraps to 2^64 - 2.
  return static_cast<uint64_t>((static_cast<wide>(v) * t + d) / f);
}

TEST(mul128, largest_operands)
{
  // (2^64 - 1)^2 = 2^128 - 2^65 + 1, so the high half is 2^64 - 2 and the low half 1.
  trov::uint128_t const p = trov::mul128(~0ull, ~0ull);
  EXPECT_EQ(p.high_, ~0ull - 1);
  EXPECT_EQ(p.low_, 1u);
}

TEST(mul128, matches_the_128_bit_oracle)
{
  for(uint64_t a : extreme_values)
    for(uint64_t b : extreme_values)
      EXPECT_TRUE(equals(trov::mul128(a, b), static_cast<wide>(a) * b))
        << a << " * " << b;

  // A fixed seed gives the same values on each run, so a failure can be repeated. ASSERT stops at
  // the first mismatch instead of printing thousands.
  std::mt19937_64 rng(20240601);
  std::vector<uint64_t> const a = random_values(rng, 100000);
  std::vector<uint64_t> const b = random_values(rng, 100000);
  for(std::size_t i = 0; i != a.size(); ++i)
    ASSERT_TRUE(equals(trov::mul128(a[i], b[i]), static_cast<wide>(a[i]) * b[i]))
      << a[i] << " * " << b[i];
}

TEST(mul128, cross_products_compare_times_of_different_timescales)
{
  // 3 s at 90 kHz against 3 s at 10 MHz, with values beyond 2^64 products.
  uint64_t const t1 = 270000;
  uint64_t const t2 = 30000000;
  // Each time is multiplied by the timescale of the other, which avoids a division and its
  // rounding: both products are 2700000000000.
  EXPECT_EQ(trov::mul128(t1, 10000000), trov::mul128(t2, 90000));
  uint64_t const big = 1ull << 62;
  EXPECT_TRUE(trov::mul128(big, 10000000) < trov::mul128(big + 1, 10000000));
}

TEST(rescale_time, edge_cases)
{
  // The split path stays exact.
  EXPECT_EQ(trov::rescale_time(uint64_t{1} << 40, 90000u, 1000u),
            (uint64_t{1} << 40) * 90);
  // The bias is added to the product before the division: (5 + 9) / 10 = 1 rounds up, a bias of 0
  // rounds down, and 5 rounds to nearest, so that 5 gives 1 and 4 gives 0.
  EXPECT_EQ(trov::rescale_time_biased(uint64_t{5}, 1u, 10u, 9u), 1u);
  EXPECT_EQ(trov::rescale_time_biased(uint64_t{5}, 1u, 10u, 0u), 0u);
  EXPECT_EQ(trov::rescale_time_biased(uint64_t{5}, 1u, 10u, 5u), 1u);
  EXPECT_EQ(trov::rescale_time_biased(uint64_t{4}, 1u, 10u, 5u), 0u);
  // Scaling down, the end of a span moves to the next tick.
  EXPECT_EQ(trov::rescale_end_time(uint64_t{25}, 1000u, 90000u), 0u);
  // The end is taken as 90, one past the value: 90 * 1000 / 90000 = 1. For 25 above, 26 * 1000 /
  // 90000 still gives 0.
  EXPECT_EQ(trov::rescale_end_time(uint64_t{89}, 1000u, 90000u), 1u);
  // Scaling up, or between equal timescales, adds nothing: 25 * 90 = 2250.
  EXPECT_EQ(trov::rescale_end_time(uint64_t{25}, 90000u, 1000u), 2250u);
  EXPECT_EQ(trov::rescale_end_time(uint64_t{25}, 1000u, 1000u), 25u);
}

TEST(rescale_time, u64_forms_match_the_oracle_at_the_extremes)
{
  for(uint64_t v : extreme_values)
    for(uint32_t t : timescales)
      for(uint32_t f : timescales)
      {
        EXPECT_EQ(trov::rescale_time(v, t, f), oracle(v, t, f))
          << v << " " << t << " " << f;
        // Rounding down, to nearest and up, then a bias that is larger than most of the divisors.
        for(uint32_t d : {0u, f / 2, f - 1, 0xFFFFFFFFu})
          EXPECT_EQ(trov::rescale_time_biased(v, t, f, d), oracle(v, t, f, d))
            << v << " " << t << " " << f << " " << d;
        // For the largest v the addition wraps to 0, and the function is expected to do the same.
        uint64_t const end = t < f ? v + 1 : v;
        EXPECT_EQ(trov::rescale_end_time(v, t, f), oracle(end, t, f))
          << v << " " << t << " " << f;
      }
}

TEST(rescale_time, u64_forms_match_the_oracle_on_random_values)
{
  std::mt19937_64 rng(90000);
  std::vector<uint64_t> const values = random_values(rng, 200000);
  for(uint64_t v : values)
  {
    uint32_t const t = random_timescale(rng);
    uint32_t const f = random_timescale(rng);
    uint32_t const d = static_cast<uint32_t>(rng());
    ASSERT_EQ(trov::rescale_time(v, t, f), oracle(v, t, f))
      << v << " " << t << " " << f;
    ASSERT_EQ(trov::rescale_time_biased(v, t, f, d), oracle(v, t, f, d))
      << v << " " << t << " " << f << " " << d;
    ASSERT_EQ(trov::rescale_end_time(v, t, f),
              oracle(t < f ? v + 1 : v, t, f))
      << v << " " << t << " " << f;
  }
}

TEST(rescale_time, u32_forms_match_the_oracle_or_fail_the_check)
{
  std::mt19937_64 rng(1000);
  std::vector<uint32_t> values;
  // Cut to 32 bits, these ten become values such as 0, 1 and 0xFFFFFFFF. They must stay at the
  // front, as the loop below treats the first ten indexes specially.
  for(uint64_t v : extreme_values)
    values.push_back(static_cast<uint32_t>(v));
  for(uint64_t v : random_values(rng, 50000))
    values.push_back(static_cast<uint32_t>(v >> (v % 32)));

  std::size_t failures = 0;
  for(std::size_t i = 0; i != values.size(); ++i)
  {
    uint32_t const v = values[i];
    uint32_t const t = i < 10 ? timescales[i] : random_timescale(rng);
    uint32_t const f = i < 10 ? timescales[9 - i] : random_timescale(rng);
    // The exact quotient, before any narrowing, decides whether the call must return a value or
    // fail.
    wide const expected = static_cast<wide>(v) * t / f;
    if(expected <= 0xFFFFFFFFu)
    {
      ASSERT_EQ(trov::rescale_time(v, t, f), static_cast<uint32_t>(expected))
        << v << " " << t << " " << f;
      trov::frac32_t fraction;
      // x_ takes the place of the target timescale and y_ that of the source, so both forms must
      // agree.
      fraction.x_ = t;
      fraction.y_ = f;
      ASSERT_EQ(trov::rescale_time(v, fraction),
                static_cast<uint32_t>(expected));
    }
    else
    {
      ++failures;
      expect_rescale_check([&] { trov::rescale_time(v, t, f); },
                           u32_condition);
    }
  }
  // Both outcomes were exercised.
  EXPECT_GT(failures, 0u);
  EXPECT_LT(failures, values.size());
}

TEST(rescale_time, u32_form_fails_above_32_bits)
{
  expect_rescale_check([] { trov::rescale_time(0xFFFFFFFFu, 2u, 1u); },
                       u32_condition);
  expect_rescale_check(
    [] { trov::rescale_time(0xFFFFFFFFu, trov::frac32_t(2, 1)); },
    u32_condition);
  EXPECT_EQ(trov::rescale_time(0xFFFFFFFFu, 1u, 1u), 0xFFFFFFFFu);
  EXPECT_EQ(trov::rescale_time(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu),
            0xFFFFFFFFu);
  // 3 * 30000 / 1001 is 89.91, rounded down.
  EXPECT_EQ(trov::rescale_time(uint32_t{3}, trov::frac32_t(30000, 1001)), 89u);
}

TEST(rescale_time, signed_form_rounds_the_magnitude_toward_zero)
{
  // The magnitude is divided and the sign put back: 3 / 2 = 1 gives -1, where rounding down would
  // give -2.
  EXPECT_EQ(trov::rescale_time(int32_t{-3}, 1u, 2u), -1);
  EXPECT_EQ(trov::rescale_time(int32_t{3}, 1u, 2u), 1);
  EXPECT_EQ(trov::rescale_time(int32_t{-1}, 1u, 2u), 0);
  EXPECT_EQ(trov::rescale_time(int32_t{0}, 90000u, 1u), 0);

  int32_t const min = std::numeric_limits<int32_t>::min();
  int32_t const max = std::numeric_limits<int32_t>::max();
  // The magnitude of min is 2^31, one more than max, which is why the negative side has a limit of
  // its own.
  EXPECT_EQ(trov::rescale_time(min, 1u, 1u), min);
  EXPECT_EQ(trov::rescale_time(min, 1u, 2u), min / 2);
  EXPECT_EQ(trov::rescale_time(min, 0xFFFFFFFFu, 0xFFFFFFFFu), min);
  EXPECT_EQ(trov::rescale_time(max, 1u, 1u), max);
  EXPECT_EQ(trov::rescale_time(int32_t{-1073741824}, 2u, 1u), min);

  // A magnitude beyond 32 bits fails the unsigned check.
  expect_rescale_check([&] { trov::rescale_time(min, 2u, 1u); },
                       u32_condition);
  // A magnitude that fits 32 bits but not the signed result fails too.
  expect_rescale_check([&] { trov::rescale_time(max, 2u, 1u); },
                       positive_condition);
  // Twice the magnitude is 0x80000002: it fits 32 bits and so passes the unsigned check, but lies
  // beyond the 0x80000000 allowed for a negative result.
  expect_rescale_check([&] { trov::rescale_time(int32_t{-1073741825}, 2u, 1u); },
                       negative_condition);
}

TEST(rescale_time, signed_form_matches_the_oracle)
{
  std::mt19937_64 rng(48000);
  for(int i = 0; i != 100000; ++i)
  {
    // A shift of 1 or more clears the top bit, so negative values come from the unshifted draws
    // alone, about one in 64.
    int32_t const v = static_cast<int32_t>(static_cast<uint32_t>(rng()) >>
                                           (rng() % 32));
    uint32_t const t = random_timescale(rng);
    uint32_t const f = random_timescale(rng);
    // Negated in 64 bits, since the magnitude of the smallest int32_t does not fit 32 signed bits.
    int64_t const magnitude = v < 0 ? -int64_t{v} : int64_t{v};
    wide const r = static_cast<wide>(magnitude) * t / f;
    // Tested first because the unsigned check comes before the signed ones: a magnitude above 32
    // bits reports it whatever the sign. Past this point r also fits an int64_t.
    if(r > 0xFFFFFFFFu)
    {
      expect_rescale_check([&] { trov::rescale_time(v, t, f); },
                           u32_condition);
      continue;
    }
    int64_t const expected = v < 0 ? -static_cast<int64_t>(r)
                                   : static_cast<int64_t>(r);
    if(expected < std::numeric_limits<int32_t>::min())
      expect_rescale_check([&] { trov::rescale_time(v, t, f); },
                           negative_condition);
    else if(expected > std::numeric_limits<int32_t>::max())
      expect_rescale_check([&] { trov::rescale_time(v, t, f); },
                           positive_condition);
    else
      ASSERT_EQ(trov::rescale_time(v, t, f), expected)
        << v << " " << t << " " << f;
  }
}

TEST(rescale_time, zero_source_timescale_fails_the_check)
{
  expect_rescale_check([] { trov::rescale_time(uint64_t{1}, 1u, 0u); },
                       "from != 0");
  // Uses a value above 32 bits, so the check has to hold for large inputs as well as for the 1
  // before it.
  expect_rescale_check(
    [] { trov::rescale_time_biased(uint64_t{1} << 40, 1u, 0u, 0u); },
    "from != 0");
  expect_rescale_check([] { trov::rescale_end_time(uint64_t{1}, 1u, 0u); },
                       "from != 0");
  expect_rescale_check([] { trov::rescale_time(uint32_t{1}, 1u, 0u); },
                       "from != 0");
  expect_rescale_check([] { trov::rescale_time(int32_t{-1}, 1u, 0u); },
                       "from != 0");
  trov::frac32_t no_denominator;
  // y_ acts as the source timescale, so a zero there has to fail the same check as a zero third
  // argument.
  no_denominator.y_ = 0;
  expect_rescale_check([&] { trov::rescale_time(uint32_t{1}, no_denominator); },
                       "from != 0");
}

} // namespace
