/*
 * Each table is assembled in a local buffer in a fixed order: packet header, section fields, CRC
 * over the finished section, then stuffing. Only the completed packet is copied into space taken
 * from the muxer's writer. The continuity counters live in the muxer and carry on from one call to
 * the next, separately for each table.
 */
#include "hls/ts_psi.h"

#include "core/mp4_exception.h"
#include "hls/ts_packetiser.h"

#include <array>
#include <cstring>

namespace trov {

namespace {

// Packet header, pointer field: the section starts at this offset.
constexpr uint32_t section_offset = 5;

uint8_t* put16(uint8_t* out, uint32_t value)
{
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
  return out + 2;
}

uint8_t* put_crc(uint8_t* section, uint8_t* end)
{
  // Covers the section from its table_id up to `end`, so every field, the length included, must be
  // final by now. The caller leaves four writable bytes at `end`.
  uint32_t const crc =
    crc32_mpeg2(0xFFFFFFFFu, section, static_cast<std::size_t>(end - section));
  end[0] = static_cast<uint8_t>(crc >> 24);
  end[1] = static_cast<uint8_t>(crc >> 16);
  end[2] = static_cast<uint8_t>(crc >> 8);
  end[3] = static_cast<uint8_t>(crc);
  return end + 4;
}

// Header and pointer field of a PSI packet.
uint8_t* begin_psi_packet(uint8_t* packet, uint32_t pid, uint32_t& cc)
{
  packet[0] = ts_sync_byte;
  // 0x40 is the payload unit start flag, which tells a receiver that a pointer field comes first;
  // the low five bits are the top of the 13-bit PID.
  packet[1] = static_cast<uint8_t>(0x40 | ((pid >> 8) & 0x1F));
  packet[2] = static_cast<uint8_t>(pid);
  // 0x10 means payload without adaptation field. The counter shares this byte, so it has to stay
  // within 0 to 15; the next line wraps 15 to 0.
  packet[3] = static_cast<uint8_t>(0x10 | cc);
  cc = (cc + 1) & 15;
  packet[4] = 0x00;
  return packet + section_offset;
}

// The metadata pointer descriptor of the program (17 bytes).
constexpr uint8_t metadata_pointer_descriptor[] = {
  0x25, 15, 0xFF, 0xFF, 'I', 'D', '3', ' ', 0xFF, 'I', 'D', '3', ' ',
  0x00, 0x1F, ts_program_number >> 8, ts_program_number & 0xFF};

} // namespace

void write_pat(mpegts_muxer_t& muxer)
{
  uint8_t packet[ts_packet_size];
  uint8_t* const section = begin_psi_packet(packet, ts_pat_pid, muxer.pat_cc_);
  uint8_t* out = section;
  *out++ = 0x00;
  // The 13 bytes after this field: 2 of stream id, 3 of version and section numbers, 4 for the one
  // program and 4 of CRC.
  out = put16(out, 0xB000 | 13);
  out = put16(out, ts_transport_stream_id);
  *out++ = 0xC1;
  *out++ = 0x00;
  *out++ = 0x00;
  out = put16(out, ts_program_number);
  out = put16(out, 0xE000 | ts_pmt_pid);
  out = put_crc(section, out);
  stuff_packet(packet, static_cast<uint32_t>(out - packet));
  std::memcpy(muxer.writer_.allocate(ts_packet_size), packet, ts_packet_size);
}

void write_pmt(mpegts_muxer_t& muxer)
{
  // Built in a buffer with room to spare, so that a table too large for
  // the packet is refused before anything is written.
  uint8_t packet[2 * ts_packet_size];
  uint8_t* const section = begin_psi_packet(packet, ts_pmt_pid, muxer.pmt_cc_);
  // Keeps four bytes free for the CRC behind the furthest point the descriptors may reach.
  uint8_t* const last = packet + sizeof packet - 4;
  uint8_t* out = section;
  *out++ = 0x02;
  out += 2; // section_length, below
  out = put16(out, ts_program_number);
  *out++ = 0xC1;
  *out++ = 0x00;
  *out++ = 0x00;
  out = put16(out, 0xE000 | muxer.pcr_pid_);
  if(muxer.metadata_stream_)
  {
    out = put16(out, 0xF000 | sizeof metadata_pointer_descriptor);
    std::memcpy(out, metadata_pointer_descriptor, sizeof metadata_pointer_descriptor);
    out += sizeof metadata_pointer_descriptor;
  }
  else
    out = put16(out, 0xF000);

  mpegts_stream_t const* streams[] = {muxer.audio_stream_.get(),
                                      muxer.video_stream_.get(),
                                      muxer.metadata_stream_.get()};
  for(mpegts_stream_t const* stream : streams)
  {
    if(stream == nullptr)
      continue;
    // Five bytes are the fixed part of an entry: type, PID and descriptor length.
    TROV_ASSERT_WHERE(TROV_500, last - out >= 5, "PMT section_length");
    *out++ = stream->get_stream_type();
    out = put16(out, 0xE000 | stream->pid_);
    uint8_t* const es_info_length = out;
    out += 2;
    uint8_t* const end = stream->write_descriptors(out, last);
    TROV_ASSERT(end <= last);
    std::size_t const length = static_cast<std::size_t>(end - out);
    // A greater length would run into the upper bits set by 0xF000.
    TROV_ASSERT_WHERE(TROV_500, length <= 0x3FF, "PMT ES_info_length");
    put16(es_info_length, 0xF000 | static_cast<uint32_t>(length));
    out = end;
  }
  // Counts what follows the length field: the CRC is added, the three bytes up to and including
  // the field are taken off. One stream without descriptors or metadata gives 17 + 4 - 3 = 18.
  std::size_t const section_length = static_cast<std::size_t>(out - section) + 4 - 3;
  TROV_ASSERT_WHERE(TROV_500,
                    section_offset + 3 + section_length <= ts_packet_size,
                    "PMT section_length");
  put16(section + 1, 0xB000 | static_cast<uint32_t>(section_length));
  out = put_crc(section, out);
  stuff_packet(packet, static_cast<uint32_t>(out - packet));
  std::memcpy(muxer.writer_.allocate(ts_packet_size), packet, ts_packet_size);
}

} // namespace trov
