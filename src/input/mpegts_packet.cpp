/*
 * Decodes the 4-byte header of a transport packet, bounds its payload and reads the PAT found
 * there. A packet is built first; for a PAT, its payload range goes through skip_pointer_field to
 * reach the section that pat_t::parse reads. mpegts_packet only points into the caller's bytes, so
 * they must outlive it.
 */
#include "input/mpegts_packet.h"

#include "core/mp4_exception.h"

namespace trov {
namespace mpegts {

mpegts_packet::mpegts_packet(uint8_t const* p)
  : data_(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]),
    payload_(p + 4),
    end_(p + ts_packet_size)
{
  TROV_ASSERT_WHERE(TROV_415, (data_ >> 24) == 0x47 && "Expected sync byte",
                    "trov::mpegts_packet::mpegts_packet");
  TROV_ASSERT_WHERE(TROV_415, ((data_ & 0xc0) >> 6) != 0x01 && "Reserved for future use",
                    "trov::mpegts_packet::mpegts_packet");
  if(get_adaptation_field_control() & 2)
  {
    uint32_t const adaptation_field_length = p[4];
    // 183 is the largest length that keeps payload_ inside the packet: 5 + 183 = 188, which leaves
    // an empty payload.
    TROV_ASSERT_WHERE(TROV_415, adaptation_field_length < 184,
                      "trov::mpegts_reader::impl::insert_packet");
    payload_ = p + 5 + adaptation_field_length;
  }
  if(!has_payload())
    payload_ = end_;
}

uint8_t const* skip_pointer_field(uint8_t const* first, uint8_t const* last)
{
  TROV_ASSERT_WHERE(TROV_415, first != last && last - first - 1 >= *first,
                    "pointer_field past the packet");
  return first + 1 + *first;
}

void pat_t::parse(uint8_t const* first, uint8_t const* last)
{
  TROV_ASSERT_WHERE(TROV_415, last - first >= 8, "pat_t::parse");
  table_id_ = first[0];
  section_length_ = static_cast<uint16_t>((first[1] & 0x0f) << 8 | first[2]);
  first += 3;
  uint8_t const* const section_end = first + section_length_;
  TROV_ASSERT_WHERE(TROV_415, section_end <= last, "pat_t::parse");
  // 5 bytes of header fields plus the 4-byte CRC; a section with one program has 13.
  TROV_ASSERT_WHERE(TROV_415, section_length_ >= 9, "pat_t::parse");
  transport_stream_id_ = static_cast<uint16_t>(first[0] << 8 | first[1]);
  first += 5;
  while(section_end - first > 4)
  {
    TROV_ASSERT_WHERE(TROV_415, section_end - first >= 8, "pat_t::parse");
    program_number_ = static_cast<uint16_t>(first[0] << 8 | first[1]);
    // Program 0 names no PMT, so a PAT that lists nothing else leaves pmt_pid_ as it was.
    if(program_number_ != 0)
      pmt_pid_ = (uint32_t(first[2] & 0x1f) << 8) | first[3];
    first += 4;
  }
  first += 4; // CRC_32, not checked
  TROV_ASSERT_WHERE(TROV_415, first == section_end, "pat_t::parse");
}

} // namespace mpegts
} // namespace trov
