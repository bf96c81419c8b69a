/*
 * Converts between integers and the four-byte, seven-bits-a-byte form of ID3 sizes, refusing
 * values that do not fit.
 */
#include "metadata/id3_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"

namespace trov {
namespace id3 {

void write_syncsafe(uint8_t* destination, uint64_t value)
{
  // Nonzero only for a value that is too large.
  uint64_t const val = value > max_syncsafe ? value : 0;
  TROV_ASSERT_WHERE(TROV_500, !val, "syncsafe integer too large");
  // For example, 300 is written as 00 00 02 2C (2 * 128 + 44).
  destination[0] = static_cast<uint8_t>((value >> 21) & 0x7F);
  destination[1] = static_cast<uint8_t>((value >> 14) & 0x7F);
  destination[2] = static_cast<uint8_t>((value >> 7) & 0x7F);
  destination[3] = static_cast<uint8_t>(value & 0x7F);
}

uint32_t read_syncsafe(uint8_t const* buf)
{
  // One mask tests the top bits of all four bytes.
  TROV_ASSERT_WHERE(TROV_415, (read_32(buf) & 0x80808080) == 0,
                    "Invalid syncsafe");
  return static_cast<uint32_t>(buf[0]) << 21 |
         static_cast<uint32_t>(buf[1]) << 14 |
         static_cast<uint32_t>(buf[2]) << 7 | buf[3];
}

} // namespace id3
} // namespace trov
