/*
 * Converts 128-bit values between two 64-bit halves, big-endian bytes and hex, UUID and base64
 * text, and does the integer arithmetic for fractions and bit widths. write_uint128 and
 * read_uint128 fix the byte order, and the base64, GUID and UUID-parsing paths run through them by
 * way of a 16-byte stack buffer. UUID printing instead slices the text from uint128_to_hex.
 */
#include "core/mp4_types.h"

#include <algorithm>

#include "core/hex16_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_util.h"

#include <cstring>

namespace trov {

uint128_t uint128_t::uint128_t_from_hex(char const* first, char const* last)
{
  TROV_ASSERT_WHERE(TROV_500, last - first == 32,
                    "Illegal uint128_t hex16 string");
  return uint128_t(decode_u64(first, first + 16),
                   decode_u64(first + 16, last));
}

std::string uint128_to_hex(uint128_t const& value, uint32_t flags)
{
  // Only the letter-case flag may reach encode_u32; other bits from the caller are dropped.
  flags &= encode_lower_case;
  std::string text;
  text.reserve(32);
  text += encode_u32(static_cast<uint32_t>(value.high_ >> 32), flags);
  text += encode_u32(static_cast<uint32_t>(value.high_), flags);
  text += encode_u32(static_cast<uint32_t>(value.low_ >> 32), flags);
  text += encode_u32(static_cast<uint32_t>(value.low_), flags);
  return text;
}

std::string uint128_to_uuid(uint128_t const& value)
{
  std::string const hex = uint128_to_hex(value);
  std::string text;
  text.reserve(36);
  text.append(hex, 0, 8).append(1, '-');
  text.append(hex, 8, 4).append(1, '-');
  text.append(hex, 12, 4).append(1, '-');
  text.append(hex, 16, 4).append(1, '-');
  text.append(hex, 20, 12);
  return text;
}

std::string uint128_to_base64(uint128_t const& value)
{
  uint8_t bytes[16];
  write_uint128(bytes, value);
  return base64_encode_to_string(bytes, bytes + 16);
}

uint128_t read_uint128(uint8_t const* bytes)
{
  uint64_t high = 0;
  uint64_t low = 0;
  for(int i = 0; i != 8; ++i)
  {
    high = (high << 8) | bytes[i];
    low = (low << 8) | bytes[8 + i];
  }
  return uint128_t(high, low);
}

uint128_t guid_byte_order(uint128_t const& value)
{
  uint8_t bytes[16];
  write_uint128(bytes, value);
  // Bytes 00 11 22 33 44 55 66 77 become 33 22 11 00 55 44 77 66.
  std::reverse(bytes, bytes + 4);
  std::reverse(bytes + 4, bytes + 6);
  std::reverse(bytes + 6, bytes + 8);
  return read_uint128(bytes);
}

uint8_t* write_uint128(uint8_t* bytes, uint128_t const& value)
{
  for(int i = 0; i != 8; ++i)
  {
    bytes[i] = static_cast<uint8_t>(value.high_ >> (56 - 8 * i));
    bytes[8 + i] = static_cast<uint8_t>(value.low_ >> (56 - 8 * i));
  }
  return bytes + 16;
}

uint128_t uuid_to_uint128(char const* first, char const* last)
{
  // The length test comes first so that empty text is never dereferenced. A lone brace stays and
  // fails the length check below.
  if(last - first >= 2 && first[0] == '{' && last[-1] == '}')
  {
    ++first;
    --last;
  }
  if(last - first != 36)
    throw exception(TROV_415,
                    "Invalid uuid (" + std::string(first, last) + ")");

  // The four separators are skipped without being looked at.
  uint8_t bytes[16];
  // The five groups yield 4 + 2 + 2 + 2 + 6 bytes, filling the buffer exactly.
  uint8_t* out = bytes;
  out = hex16_decode(first, first + 8, out);
  out = hex16_decode(first + 9, first + 13, out);
  out = hex16_decode(first + 14, first + 18, out);
  out = hex16_decode(first + 19, first + 23, out);
  hex16_decode(first + 24, first + 36, out);
  return read_uint128(bytes);
}

uint128_t uuid_to_uint128_ntbs(char const* text)
{
  return uuid_to_uint128(text, text + std::strlen(text));
}

void reduce_fraction_u32_u32(frac32_t& f)
{
  detail::reduce_terms(f.x_, f.y_);
}

void reduce_fraction_u64_u32(frac64_t& f)
{
  detail::reduce_terms(f.x_, f.y_);
}

void reduce_fraction_u64_u64(uint64_t& x, uint64_t& y)
{
  detail::reduce_terms(x, y);
}

uint64_t time_to_sequence(frac64_t const& time, frac32_t const& duration)
{
  uint64_t const x = time.x_ * duration.y_;
  // Without the cast, two 32-bit terms would multiply in 32 bits and could wrap. Time 7/2 with
  // duration 2/1 gives 7 / 4, so 1.
  uint64_t const y = time.y_ * static_cast<uint64_t>(duration.x_);
  TROV_ASSERT(y);
  return x / y;
}

uint32_t ceil_log2(uint32_t n)
{
  if(n == 0)
    return 32;
  // __builtin_clz is undefined for 0, which n - 1 would be here.
  if(n == 1)
    return 0;
  // For n = 5, 4 has 29 leading zeros, giving 3; for n = 4, 3 has 30, giving 2.
  return 32 - static_cast<uint32_t>(__builtin_clz(n - 1));
}

} // namespace trov
