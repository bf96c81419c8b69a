/*
 * Computes the CRC a byte at a time through a 256-entry table built at compile time.
 */
#include "core/crc32_mpeg2.h"

#include <array>

namespace trov {

namespace {

constexpr std::array<uint32_t, 256> make_crc_table()
{
  std::array<uint32_t, 256> table{};
  for(uint32_t i = 0; i != 256; ++i)
  {
    uint32_t c = i << 24;
    for(int k = 0; k != 8; ++k)
      c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

} // namespace

// Data may be fed in pieces by passing each result as the next start value; size 0 returns `crc`
// unchanged.
uint32_t crc32_mpeg2(uint32_t crc, uint8_t const* data, std::size_t size)
{
  for(std::size_t i = 0; i != size; ++i)
    crc = (crc << 8) ^ crc_table[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

} // namespace trov
