/*
 * Holds the readers that need a branch or a search: integers of a width known at run time,
 * zero-terminated text and packed language codes. read_string takes its end from find_string_end,
 * which turns find_zero's not-found answer into a parse failure.
 */
#include "core/mp4_read.h"

#include "core/mp4_exception.h"

#include <cstring>
#include <stdexcept>

namespace trov {

uint64_t read_n(uint8_t const* p, uint32_t n)
{
  switch(n)
  {
  case 0: return 0;
  case 1: return read_8(p);
  case 2: return read_16(p);
  case 3: return read_24(p);
  case 4: return read_32(p);
  case 8: return read_64(p);
  default: throw std::runtime_error("read_n");
  }
}

uint8_t const* find_zero(uint8_t const* first, uint8_t const* last)
{
  // Without this, a negative distance would become a huge size_t for memchr.
  if(first >= last)
    return last;
  void const* zero = std::memchr(first, 0, static_cast<std::size_t>(last - first));
  return zero == nullptr ? last : static_cast<uint8_t const*>(zero);
}

uint8_t const* find_string_end(uint8_t const* first, uint8_t const* last)
{
  uint8_t const* zero = find_zero(first, last);
  TROV_PARSE_ASSERT(zero != last && "Invalid zero-terminated string");
  return zero;
}

std::string read_string(uint8_t const* first, uint8_t const* last)
{
  uint8_t const* zero = find_string_end(first, last);
  return std::string(reinterpret_cast<char const*>(first),
                     reinterpret_cast<char const*>(zero));
}

std::string read_language_code(uint16_t packed)
{
  if(packed == 0 || packed == 0x7fff)
    return "und";
  // 0x15C7 splits into 5, 14 and 7, which plus 0x60 spell "eng".
  char text[3] = {
    static_cast<char>(((packed >> 10) & 0x1f) + 0x60),
    static_cast<char>(((packed >> 5) & 0x1f) + 0x60),
    static_cast<char>((packed & 0x1f) + 0x60)};
  return std::string(text, 3);
}

} // namespace trov
