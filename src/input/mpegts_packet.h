#ifndef QUILLON_INPUT_MPEGTS_PACKET_H
#define QUILLON_INPUT_MPEGTS_PACKET_H

// One transport packet's header and payload, and the PAT.

#include <cstdint>

namespace trov {
namespace mpegts {

constexpr uint32_t ts_packet_size = 188;

/// The header word and payload of one 188-byte packet.
struct mpegts_packet
{
  /// Checks the sync byte, the scrambling control and the adaptation field
  /// length (TROV_415).
  explicit mpegts_packet(uint8_t const* p);

  uint32_t get_pid() const { return (data_ >> 8) & 0x1fff; }
  bool get_payload_unit_start_indicator() const { return (data_ & 0x400000) != 0; }
  uint32_t get_adaptation_field_control() const { return (data_ >> 4) & 3; }
  uint32_t get_continuity_counter() const { return data_ & 15; }
  bool has_payload() const { return (get_adaptation_field_control() & 1) != 0; }

  uint32_t data_;
  /// The payload range (empty without payload).
  uint8_t const* payload_;
  uint8_t const* end_;
};

/// The section after the pointer_field of a payload; TROV_415 when the
/// pointer points past the payload.
uint8_t const* skip_pointer_field(uint8_t const* first, uint8_t const* last);

/// The program association table.
struct pat_t
{
  /// Reads the section at `first` within the packet end `last`: the last
  /// program with a non-zero number names the PMT PID.
  void parse(uint8_t const* first, uint8_t const* last);

  uint8_t table_id_ = 0;
  uint16_t section_length_ = 0;
  uint16_t transport_stream_id_ = 0;
  uint16_t program_number_ = 0;
  /// 0 until a PAT names one.
  uint32_t pmt_pid_ = 0;
};

} // namespace mpegts
} // namespace trov

#endif
