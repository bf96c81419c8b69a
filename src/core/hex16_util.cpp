/*
 * Turns hexadecimal text into bytes; both hex_to_bytes overloads end in the one pair loop of
 * hex16_decode.
 */
#include "core/hex16_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_util.h"

namespace trov {

uint8_t* hex16_decode(char const* first, char const* last, uint8_t* out)
{
  for(; last - first >= 2; first += 2)
    *out++ = decode(first, first + 2);
  if(first != last)
    throw exception(TROV_415, "Trailing hex16 character");
  return out;
}

std::vector<uint8_t> hex_to_bytes(char const* first, char const* last)
{
  // The division rounds down: "abc" gets one byte, which hex16_decode fills before it throws on
  // the leftover 'c'.
  std::vector<uint8_t> bytes(static_cast<std::size_t>(last - first) / 2);
  hex16_decode(first, last, bytes.data());
  return bytes;
}

std::vector<uint8_t> hex_to_bytes(std::string const& text)
{
  return hex_to_bytes(text.data(), text.data() + text.size());
}

} // namespace trov
