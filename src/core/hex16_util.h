#ifndef QUILLON_CORE_HEX16_UTIL_H
#define QUILLON_CORE_HEX16_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// Decodes the hexadecimal text [first, last) two characters per byte, in
/// order, into `out` (which must hold (last - first) / 2 bytes) and returns
/// the end of the written bytes. Each pair goes through trov::decode, so a
/// character that is not a hexadecimal digit fails its digit check
/// (TROV_500). An odd number of characters throws TROV_415
/// "Trailing hex16 character" after the complete pairs were written.
uint8_t* hex16_decode(char const* first, char const* last, uint8_t* out);

/// The bytes of the hexadecimal text [first, last), as hex16_decode (a new
/// vector of half the text's length).
std::vector<uint8_t> hex_to_bytes(char const* first, char const* last);

/// hex_to_bytes() of a whole text.
std::vector<uint8_t> hex_to_bytes(std::string const& text);

} // namespace trov

#endif
