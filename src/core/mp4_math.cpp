/*
 * Builds a 128-bit product from 32-bit halves, and holds the out-of-line throwing paths of the
 * inline rescale helpers, which report the file and line passed in under one fixed function name.
 */
#include "core/mp4_math.h"

#include "core/mp4_exception.h"

namespace trov {

uint128_t mul128(uint64_t a, uint64_t b)
{
  uint64_t const a_high = a >> 32;
  uint64_t const a_low = a & 0xFFFFFFFFu;
  uint64_t const b_high = b >> 32;
  uint64_t const b_low = b & 0xFFFFFFFFu;

  // Every partial product of two 32-bit halves plus two 32-bit carries fits
  // in 64 bits.
  uint64_t const t = a_low * b_low;
  uint64_t const u = a_high * b_low + (t >> 32);
  // Only the low half of u joins here; adding all of u could overflow 64 bits, so its high half
  // goes into high.
  uint64_t const v = a_low * b_high + (u & 0xFFFFFFFFu);

  uint64_t const low = ((v & 0xFFFFFFFFu) << 32) | (t & 0xFFFFFFFFu);
  uint64_t const high = a_high * b_high + (u >> 32) + (v >> 32);
  return uint128_t(high, low);
}

namespace detail {

void throw_rescale_overflow(char const* file, int line, char const* condition)
{
  throw_assertion_where(TROV_500, file, line, "trov::rescale_time", condition);
}

void throw_rescale_zero_divisor(char const* file, int line)
{
  throw_assertion_where(TROV_500, file, line, "trov::rescale_time",
                        "from != 0");
}

} // namespace detail

} // namespace trov
