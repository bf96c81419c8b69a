#ifndef QUILLON_CORE_CRC32_MPEG2_H
#define QUILLON_CORE_CRC32_MPEG2_H

// The CRC of MPEG-2 sections, shared by the transport-stream program
// tables and the SCTE-35 splice information sections.

#include <cstddef>
#include <cstdint>

namespace trov {

/// CRC-32 of MPEG-2 sections: polynomial 0x04C11DB7, most significant bit
/// first, no reflection, no final XOR; `crc` is the start value (0xFFFFFFFF
/// for a section). A whole section with its CRC_32 gives 0.
uint32_t crc32_mpeg2(uint32_t crc, uint8_t const* data, std::size_t size);

} // namespace trov

#endif
