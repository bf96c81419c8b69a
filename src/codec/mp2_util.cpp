/*
 * Parses an MPEG-2 sequence header and the sequence extension that completes it, each from a
 * bitstream positioned at its start code. read() stores the low bits of the sizes, bit rate and
 * buffer size, and read_sequence_extension() then ORs the high bits into the same header, so it
 * has to run second. Both end in next_start_code(), which accepts only zeros up to the end of the
 * stream, so each unit needs a stream of its own.
 */
#include "codec/mp2_util.h"

#include "core/mp4_exception.h"

namespace trov {
namespace mp2 {

namespace {

// Only the sequence extension is read; other identifiers (sequence display,
// quant matrix, ...) belong to other units.
constexpr uint32_t extension_start_code_identifier = sequence_extension_id;

// A matrix is 64 entries of 8 bits, 512 bits in all.
constexpr uint32_t quantiser_matrix_bits = 64 * 8;

} // namespace

void read(sequence_header_t& header, bitstream_t& is)
{
  TROV_PARSE_ASSERT(read_bits(is, 32) == sequence_header_code);
  header.horizontal_size_ = static_cast<uint16_t>(read_bits(is, 12));
  header.vertical_size_ = static_cast<uint16_t>(read_bits(is, 12));
  header.aspect_ratio_information_ = static_cast<uint8_t>(read_bits(is, 4));
  header.frame_rate_code_ = static_cast<uint8_t>(read_bits(is, 4));
  header.bit_rate_ = read_bits(is, 18);
  uint32_t const marker_bit = read_bit(is);
  TROV_PARSE_ASSERT(marker_bit == 1);
  header.vbv_buffer_size_ = read_bits(is, 10);
  header.constrained_parameters_flag_ = static_cast<uint8_t>(read_bit(is));
  // The quantiser matrices are not kept.
  if(read_bit(is)) // load_intra_quantiser_matrix
    skip_bits(is, quantiser_matrix_bits);
  if(read_bit(is)) // load_non_intra_quantiser_matrix
    skip_bits(is, quantiser_matrix_bits);
  next_start_code(is);
}

void read_sequence_extension(sequence_extension_t& extension, bitstream_t& is,
                             sequence_header_t& header)
{
  TROV_PARSE_ASSERT(read_bits(is, 32) == extension_start_code);
  TROV_PARSE_ASSERT(read_bits(is, 4) == extension_start_code_identifier);
  extension.profile_and_level_indication_ =
    static_cast<uint8_t>(read_bits(is, 8));
  extension.progressive_sequence_ = static_cast<uint8_t>(read_bit(is));
  extension.chroma_format_ = static_cast<uint8_t>(read_bits(is, 2));
  uint32_t const horizontal_size_extension = read_bits(is, 2);
  uint32_t const vertical_size_extension = read_bits(is, 2);
  // The two extra bits go above the 12 already stored: 3584 with extension 1 gives 3584 + 4096 =
  // 7680.
  header.horizontal_size_ = static_cast<uint16_t>(
    header.horizontal_size_ | horizontal_size_extension << 12);
  header.vertical_size_ = static_cast<uint16_t>(
    header.vertical_size_ | vertical_size_extension << 12);
  uint32_t const bit_rate_extension = read_bits(is, 12);
  // Adds 12 bits above the 18 from the header, 30 in total.
  header.bit_rate_ |= bit_rate_extension << 18;
  uint32_t const marker_bit = read_bit(is);
  TROV_PARSE_ASSERT(marker_bit == 1);
  uint32_t const vbv_buffer_size_extension = read_bits(is, 8);
  header.vbv_buffer_size_ |= vbv_buffer_size_extension << 10;
  extension.low_delay_ = static_cast<uint8_t>(read_bit(is));
  extension.frame_rate_extension_n_ = static_cast<uint8_t>(read_bits(is, 2));
  extension.frame_rate_extension_d_ = static_cast<uint8_t>(read_bits(is, 5));
  next_start_code(is);
}

void next_start_code(bitstream_t& is)
{
  // Zero bits up to the byte boundary come first, then whole zero bytes; a set bit in either
  // fails.
  while(!byte_aligned(is))
  {
    uint32_t const zero_bit = read_bit(is);
    TROV_PARSE_ASSERT(zero_bit == 0);
  }
  while(bits_to_decode(is) >= 8)
  {
    uint32_t const zero_byte = read_bits(is, 8);
    TROV_PARSE_ASSERT(zero_byte == 0);
  }
}

} // namespace mp2
} // namespace trov
