#ifndef QUILLON_TESTS_SUPPORT_BOX_TEXT_H
#define QUILLON_TESTS_SUPPORT_BOX_TEXT_H

// ISO-BMFF boxes made by hand as byte strings, for tests that build whole
// files or fragments out of them and write or post them as they are (the
// vector-of-bytes builders are in box_bytes.h).

#include <cstddef>
#include <cstdint>
#include <string>

namespace trov_test {

/// `value` as `bytes` big-endian bytes.
inline std::string be(uint64_t value, int bytes)
{
  std::string out(static_cast<std::size_t>(bytes), '\0');
  for(int i = bytes - 1; i >= 0; --i, value >>= 8)
    out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
  return out;
}

/// A box with a 32-bit size: header and body.
inline std::string box(char const* type, std::string const& body)
{
  return be(body.size() + 8, 4) + type + body;
}

/// A full box: header, version and flags, then the body.
inline std::string full_box(char const* type, int version, uint32_t flags, std::string const& body)
{
  return box(type, be(static_cast<uint64_t>(version), 1) + be(flags, 3) + body);
}

/// The identity matrix of mvhd and tkhd.
inline std::string unity_matrix()
{
  return be(0x00010000, 4) + be(0, 12) + be(0x00010000, 4) + be(0, 12) + be(0x40000000, 4);
}

} // namespace trov_test

#endif
