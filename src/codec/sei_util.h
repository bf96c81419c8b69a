#ifndef QUILLON_CODEC_SEI_UTIL_H
#define QUILLON_CODEC_SEI_UTIL_H

// Supplemental enhancement information: the walker over the messages of an
// SEI RBSP (AVC NAL type 6, HEVC types 39 and 40), the probe for ATSC A/53
// caption data in a sample, and the texts of SEI messages for debug logs.
//
// SEI comes from outside: every payload type, payload size and payload is
// bounded by the bits left in the reader, so a bad message fails with
// TROV_415 and nothing past the NAL unit is ever read.

#include "core/mp4_memory_reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trov {

/// One SEI message: its payload type and its payload as RBSP bytes
/// (emulation prevention removed).
struct sei_message_t
{
  uint32_t payload_type_ = 0;
  std::vector<uint8_t> payload_;
};

/// Reads a payload type or payload size: any number of 0xFF bytes, each
/// adding 255, then a final byte below 0xFF that is added. A value above
/// 2^32 - 1 fails with TROV_415; running out of bytes fails with "Error
/// parsing bitstream".
uint32_t read_sei_value(rbsp_bitstream_t& is);

/// Checks that `payload_size` bytes are left in `is` ("Invalid sei_message",
/// TROV_415).
void check_sei_payload_size(rbsp_bitstream_t const& is, uint32_t payload_size);

/// After a message: true when another message follows (more_rbsp_data);
/// otherwise reads the RBSP trailing bits, which must end the RBSP, and
/// gives false.
bool more_sei_messages(rbsp_bitstream_t& is);

/// Calls `action(payload_type, payload_size, reader)` once per message of
/// the SEI RBSP at `is`, where `reader` is a copy of `is` at the first
/// payload bit. After each message the walk goes on payload-size bytes
/// further, however much the action read. An empty RBSP has no messages;
/// otherwise the RBSP trailing bits must end it.
template<typename Action>
void parse_sei_rbsp(rbsp_bitstream_t& is, Action action)
{
  if(bits_to_decode(is) == 0)
    return;
  do
  {
    uint32_t const payload_type = read_sei_value(is);
    uint32_t const payload_size = read_sei_value(is);
    check_sei_payload_size(is, payload_size);
    action(payload_type, payload_size, rbsp_bitstream_t(is));
    for(uint32_t i = 0; i != payload_size; ++i)
      is.read_bits(8);
  } while(more_sei_messages(is));
}

/// The messages of the SEI RBSP at `is`, with copies of their payloads.
std::vector<sei_message_t> read_sei_messages(rbsp_bitstream_t& is);

/// Whether a registered ITU-T T.35 payload (type 4) of `payload_size` bytes
/// at `is` starts with the ATSC caption signature: country code 181,
/// provider code 49, user identifier "GA94" and user data type code 3.
/// Fewer than 8 bytes are never caption data.
bool is_atsc_cc_data(rbsp_bitstream_t is, uint32_t payload_size);

/// Whether any SEI message of the length-prefixed sample [first, last) is
/// ATSC caption data. `original_fourcc` is the sample entry's code before
/// protection ('avc1'/'avc3' read AVC SEI units, 'hev1'/'hvc1' HEVC prefix
/// and suffix SEI units; any other code has no captions) and
/// `nal_unit_length` the size of its NAL length prefixes. Every unit is
/// walked, so a bad unit after a match still fails.
bool sample_has_captions(uint32_t original_fourcc, uint32_t nal_unit_length,
                         uint8_t const* first, uint8_t const* last);

/// The text of a message of type 0 to 47 by its AVC name:
/// "<name>:<payload size>", for type 4 followed by
/// user_data_registered_itu_t35(). A higher type fails with TROV_415.
std::string to_string(sei_message_t const& sei);

/// The country code and extension of a registered ITU-T T.35 payload:
/// " country_code=<n> extension=<n>" (the extension is the second byte when
/// the country code is 255, else 0). A payload too short for them fails with
/// TROV_415.
std::string user_data_registered_itu_t35(std::vector<uint8_t> const& payload);

namespace hvc {

/// The text of a message by its HEVC name (types 0 to 47 as trov::to_string;
/// unnamed types as "reserved_sei_message=<type>"), ":<payload size>" and,
/// for active parameter sets, mastering display colour volume and content
/// light level, the values read from the payload. A payload too short for
/// its values fails with TROV_415 "Error parsing bitstream".
std::string to_string(sei_message_t const& sei);

} // namespace hvc

} // namespace trov

#endif
