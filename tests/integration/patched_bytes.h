#ifndef QUILLON_TESTS_INTEGRATION_PATCHED_BYTES_H
#define QUILLON_TESTS_INTEGRATION_PATCHED_BYTES_H

// The big-endian 32-bit fields of media bytes held as a string, for the
// tests that damage ffmpeg's files on purpose: read one, write one.

#include <cstddef>
#include <cstdint>
#include <string>

namespace trov_test {

inline uint32_t read_be32(std::string const& bytes, std::size_t at)
{
  uint32_t value = 0;
  for(std::size_t i = 0; i != 4; ++i)
    value = value << 8 | uint8_t(bytes[at + i]);
  return value;
}

inline void write_be32(std::string& bytes, std::size_t at, uint32_t value)
{
  for(std::size_t i = 4; i-- != 0; value >>= 8)
    bytes[at + i] = char(value & 0xff);
}

} // namespace trov_test

#endif
