#ifndef QUILLON_METADATA_ID3_UTIL_H
#define QUILLON_METADATA_ID3_UTIL_H

// What the ID3v2.4 readers and writers share: the syncsafe integers of tag
// and frame headers (7 bits a byte, the top bit always clear, so that no
// header byte can look like an MPEG audio sync word) and the header sizes.

#include <cstdint>

namespace trov {
namespace id3 {

/// Largest value of a 28-bit syncsafe integer.
constexpr uint32_t max_syncsafe = 0x0FFFFFFF;

/// Size of a tag header, of a tag footer and of a frame header.
constexpr uint32_t tag_header_size = 10;
constexpr uint32_t tag_footer_size = 10;
constexpr uint32_t frame_header_size = 10;

/// Writes `value` as a 4-byte syncsafe integer; above max_syncsafe it
/// fails (TROV_500 "syncsafe integer too large").
void write_syncsafe(uint8_t* destination, uint64_t value);

/// The 28-bit value of the syncsafe integer at `buf`; a byte with its top
/// bit set is damaged input (TROV_415 "Invalid syncsafe").
uint32_t read_syncsafe(uint8_t const* buf);

} // namespace id3
} // namespace trov

#endif
