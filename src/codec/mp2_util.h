#ifndef QUILLON_CODEC_MP2_UTIL_H
#define QUILLON_CODEC_MP2_UTIL_H

// The MPEG-2 video (ISO/IEC 13818-2) sequence header and sequence extension
// that describe an elementary stream: frame size, bit rate, profile and
// level, chroma format and scan type.

#include "core/mp4_memory_reader.h"

#include <cstdint>

namespace trov {
namespace mp2 {

/// sequence_header_code.
constexpr uint32_t sequence_header_code = 0x000001b3;
/// extension_start_code.
constexpr uint32_t extension_start_code = 0x000001b5;
/// extension_start_code_identifier of the sequence extension.
constexpr uint32_t sequence_extension_id = 1;

/// The sequence header, completed by the sequence extension.
struct sequence_header_t
{
  /// horizontal_size_value and the extension's horizontal_size_extension
  /// above bit 11.
  uint16_t horizontal_size_ = 0;
  uint16_t vertical_size_ = 0;
  /// 1 square samples, 2 4:3, 3 16:9, 4 2.21:1 display.
  uint8_t aspect_ratio_information_ = 0;
  /// 1 to 8: 24000/1001, 24, 25, 30000/1001, 30, 50, 60000/1001, 60.
  uint8_t frame_rate_code_ = 0;
  /// In units of 400 bit/s: bit_rate_value and the extension's
  /// bit_rate_extension above bit 17.
  uint32_t bit_rate_ = 0;
  /// In units of 16 kbit: vbv_buffer_size_value and the extension's
  /// vbv_buffer_size_extension above bit 9.
  uint32_t vbv_buffer_size_ = 0;
  uint8_t constrained_parameters_flag_ = 0;
};

/// The sequence extension.
struct sequence_extension_t
{
  /// Escape bit, 3-bit profile, 4-bit level.
  uint8_t profile_and_level_indication_ = 0;
  uint8_t progressive_sequence_ = 0;
  /// 1 4:2:0, 2 4:2:2, 3 4:4:4.
  uint8_t chroma_format_ = 0;
  uint8_t low_delay_ = 0;
  uint8_t frame_rate_extension_n_ = 0;
  uint8_t frame_rate_extension_d_ = 0;
};

/// Reads a sequence header from `is`, a reader over one start-code unit
/// (from its start code to where the next start code begins; zero bytes of
/// stuffing may end it). Bad data fails with TROV_415; the fields read
/// before the failure stay set.
void read(sequence_header_t& header, bitstream_t& is);

/// Reads a sequence extension from `is`, a reader over its own start-code
/// unit, and completes `header` with its size, bit-rate and buffer-size
/// extensions. Bad data fails with TROV_415.
void read_sequence_extension(sequence_extension_t& extension, bitstream_t& is,
                             sequence_header_t& header);

/// The end of a unit: zero bits up to the byte boundary, then only zero
/// bytes (check "zero_bit == 0", "zero_byte == 0", TROV_415).
void next_start_code(bitstream_t& is);

} // namespace mp2
} // namespace trov

#endif
