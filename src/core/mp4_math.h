#ifndef QUILLON_CORE_MP4_MATH_H
#define QUILLON_CORE_MP4_MATH_H

#include "core/mp4_types.h"

#include <cstdint>
#include <limits>

namespace trov {

/// The exact product a * b: low_ holds its low 64 bits, high_ its high 64
/// bits. Times of different timescales are compared by such cross products.
uint128_t mul128(uint64_t a, uint64_t b);

/// The greatest common divisor of two 128-bit values (b when a is 0): the
/// common step of fractions whose cross products overflow 64 bits.
/// std::gcd takes no 128-bit type in standard C++.
inline unsigned __int128 gcd_wide(unsigned __int128 a, unsigned __int128 b)
{
  while(b != 0)
  {
    unsigned __int128 const r = a % b;
    a = b;
    b = r;
  }
  return a;
}

namespace detail {

/// Throws the assertion form (TROV_500, function "trov::rescale_time") with
/// `condition` for a rescaled value that does not fit its result type.
[[noreturn]] void throw_rescale_overflow(char const* file, int line,
                                         char const* condition);

/// Throws the assertion form (TROV_500, function "trov::rescale_time",
/// condition "from != 0") for a zero source timescale.
[[noreturn]] void throw_rescale_zero_divisor(char const* file, int line);

inline void check_divisor(uint32_t from, char const* file, int line)
{
  if(from == 0)
    throw_rescale_zero_divisor(file, line);
}

/// floor((v * t + d) / f) without overflow for any 32-bit t, f and d; only
/// a result beyond 64 bits wraps.
inline uint64_t rescale_split(uint64_t v, uint32_t t, uint32_t f, uint32_t d)
{
  if(v <= 0xFFFFFFFFu)
    return (v * t + d) / f;
  // r < f keeps r * t + d within 64 bits; v * t alone might not fit.
  uint64_t const q = v / f;
  uint64_t const r = v % f;
  return q * t + (r * t + d) / f;
}

/// floor(v * to / from) of a 32-bit magnitude that must stay within 32 bits.
inline uint32_t rescale_u32(uint32_t v, uint32_t to, uint32_t from,
                            char const* file, int line)
{
  check_divisor(from, file, line);
  uint64_t const r = static_cast<uint64_t>(v) * to / from;
  if(!(r <= std::numeric_limits<uint32_t>::max()))
    throw_rescale_overflow(file, line,
                           "r <= std::numeric_limits<uint32_t>::max()");
  return static_cast<uint32_t>(r);
}

} // namespace detail

/// floor(value * to / from), exact whenever the result fits 64 bits (a
/// larger result wraps). A zero `from` fails the check "from != 0".
inline uint64_t rescale_time(uint64_t value, uint32_t to, uint32_t from)
{
  detail::check_divisor(from, __FILE__, __LINE__);
  return detail::rescale_split(value, to, from, 0);
}

/// floor((value * to + bias) / from), exact whenever the result fits 64
/// bits: a bias of 0 rounds down, from - 1 rounds up, from / 2 rounds to
/// nearest.
inline uint64_t rescale_time_biased(uint64_t value, uint32_t to,
                                    uint32_t from, uint32_t bias)
{
  detail::check_divisor(from, __FILE__, __LINE__);
  return detail::rescale_split(value, to, from, bias);
}

/// The end of a time span in another timescale: when scaling down
/// (to < from) value + 1 is rescaled instead of value, so that a span ending
/// inside a tick of the coarser scale keeps that tick.
inline uint64_t rescale_end_time(uint64_t value, uint32_t to, uint32_t from)
{
  return rescale_time(to < from ? value + 1 : value, to, from);
}

/// floor(value * to / from) with a 64-bit product; a result above
/// 0xFFFFFFFF fails the check "r <= std::numeric_limits<uint32_t>::max()".
inline uint32_t rescale_time(uint32_t value, uint32_t to, uint32_t from)
{
  return detail::rescale_u32(value, to, from, __FILE__, __LINE__);
}

/// floor(value * fraction.x_ / fraction.y_), checked as the 32-bit form.
inline uint32_t rescale_time(uint32_t value, frac32_t const& fraction)
{
  return detail::rescale_u32(value, fraction.x_, fraction.y_, __FILE__,
                             __LINE__);
}

/// The magnitude of `value` rescaled as the unsigned 32-bit form (rounding
/// toward zero) with its sign restored. A result that does not fit a signed
/// 32-bit value fails the check "r <= max" of its sign.
inline int32_t rescale_time(int32_t value, uint32_t to, uint32_t from)
{
  // The magnitude in unsigned arithmetic, so that INT32_MIN gives 2^31.
  uint32_t const magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                       : static_cast<uint32_t>(value);
  uint32_t const r = detail::rescale_u32(magnitude, to, from, __FILE__,
                                         __LINE__);
  if(value < 0)
  {
    if(!(r <= 0x80000000u))
      detail::throw_rescale_overflow(__FILE__, __LINE__, "r <= 0x80000000u");
    // 0 - r in 64 bits is within the range of int32_t.
    return static_cast<int32_t>(-static_cast<int64_t>(r));
  }
  if(!(r <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max())))
    detail::throw_rescale_overflow(
      __FILE__, __LINE__,
      "r <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max())");
  return static_cast<int32_t>(r);
}

} // namespace trov

#endif
