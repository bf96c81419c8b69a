/*
 * Cuts the bytes of each stream into 188-byte packets that are filled in place in memory taken
 * from the muxer's shared writer. A PES is opened by begin_pes, fed through write and closed by
 * end_pes, which sets the length, drains the held bytes and stuffs the last packet. In between,
 * pes_packet_ points at the packet with the PES header, so that it can be patched later, and
 * packet_ at the one being filled. A fill_ of 188 means that the next byte needs a new packet. The
 * continuity counter lives in the stream and runs on from one PES to the next.
 */
#include "hls/ts_packetiser.h"

#include "core/mp4_aes.h"
#include "core/mp4_exception.h"
#include "hls/ts_es_writers.h"

#include <algorithm>
#include <cstring>

namespace trov {

namespace {

// Packet layout.
constexpr uint32_t ts_header_size = 4;
constexpr uint32_t ts_payload_size = ts_packet_size - ts_header_size;
constexpr uint32_t af_length_offset = 4;
constexpr uint32_t af_flags_offset = 5;
constexpr uint32_t pcr_offset = 6;
constexpr uint8_t has_adaptation_field = 0x20;
constexpr uint8_t has_payload = 0x10;
constexpr uint8_t payload_unit_start = 0x40;
// Timestamps have 33 bits and wrap, so larger values are cut to this range before they are
// written.
constexpr uint64_t ts_time_mask = (uint64_t(1) << 33) - 1;

// Where the payload of a packet starts.
uint32_t payload_offset(uint8_t const* packet)
{
  // The length byte does not count itself: a field with only a PCR has length 7, and the payload
  // starts at 4 + 1 + 7 = 12.
  return (packet[3] & has_adaptation_field)
           ? ts_header_size + 1 + packet[af_length_offset]
           : ts_header_size;
}

void write_pcr(uint8_t* out, uint64_t dts)
{
  // Unsigned arithmetic and the mask make early times wrap as the clock does: a dts of 0 gives
  // 2^33 - 11250.
  uint64_t const base = (dts - pcr_lead) & ts_time_mask;
  out[0] = static_cast<uint8_t>(base >> 25);
  out[1] = static_cast<uint8_t>(base >> 17);
  out[2] = static_cast<uint8_t>(base >> 9);
  out[3] = static_cast<uint8_t>(base >> 1);
  // The last bit of the base comes first, then six reserved bits set to one; the clock extension
  // is 0.
  out[4] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E);
  out[5] = 0x00;
}

} // namespace

mpegts_muxer_t::mpegts_muxer_t(mp4_process_context_t& context,
                               buckets_t* buckets,
                               ts_mux_options_t const& options,
                               trov_aes_encoder* encoder,
                               uint64_t block_size)
  : context_(context), options_(options),
    writer_(buckets, std::max<uint64_t>(block_size, 512 * ts_packet_size)),
    encoder_(encoder)
{
}

mpegts_muxer_t::~mpegts_muxer_t() = default;

void write_pes_timestamp(uint8_t* out, uint32_t prefix, uint64_t t)
{
  t &= ts_time_mask;
  // The 33 bits are split 3, 15 and 15, each group closed by a marker bit of 1. With prefix 2 and
  // t = 90000 the bytes are 21 00 05 BF 21.
  out[0] = static_cast<uint8_t>((prefix << 4) | ((t >> 29) & 0x0E) | 1);
  out[1] = static_cast<uint8_t>(t >> 22);
  out[2] = static_cast<uint8_t>(((t >> 14) & 0xFE) | 1);
  out[3] = static_cast<uint8_t>(t >> 7);
  out[4] = static_cast<uint8_t>(((t << 1) & 0xFE) | 1);
}

// Must agree with write_pes_header, because continue_pes makes room by this size before the header
// is written. Without a pts the dts is left out too.
uint32_t pes_header_size(uint64_t dts, uint64_t pts)
{
  if(pts == ts_no_time)
    return 9;
  return (dts == ts_no_time || dts == pts) ? 14 : 19;
}

uint32_t write_pes_header(uint8_t* out, uint8_t stream_id, uint64_t dts,
                          uint64_t pts, bool aligned)
{
  out[0] = 0x00;
  out[1] = 0x00;
  out[2] = 0x01;
  out[3] = stream_id;
  out[4] = 0x00;
  out[5] = 0x00;
  out[6] = static_cast<uint8_t>(0x80 | (aligned ? 0x04 : 0x00));
  if(pts == ts_no_time)
  {
    out[7] = 0x00;
    out[8] = 0;
    return 9;
  }
  if(dts == ts_no_time || dts == pts)
  {
    out[7] = 0x80;
    out[8] = 5;
    write_pes_timestamp(out + 9, 0x2, pts);
    return 14;
  }
  // Both times are written only when they differ. The prefixes 3 and 1 mark a PTS that is followed
  // by a DTS; a PTS alone has prefix 2.
  out[7] = 0xC0;
  out[8] = 10;
  write_pes_timestamp(out + 9, 0x3, pts);
  write_pes_timestamp(out + 14, 0x1, dts);
  return 19;
}

void stuff_packet(uint8_t* packet, uint32_t fill)
{
  TROV_ASSERT(fill <= ts_packet_size);
  uint32_t const add = ts_packet_size - fill;
  if(add == 0)
    return;
  if(packet[3] & has_adaptation_field)
  {
    // An existing field grows at its end, so its flags and PCR stay where they are and only the
    // payload moves.
    uint32_t const af_end = ts_header_size + 1 + packet[af_length_offset];
    std::memmove(packet + af_end + add, packet + af_end, fill - af_end);
    std::memset(packet + af_end, 0xFF, add);
    packet[af_length_offset] = static_cast<uint8_t>(packet[af_length_offset] + add);
    return;
  }
  std::memmove(packet + ts_header_size + add, packet + ts_header_size,
               fill - ts_header_size);
  packet[3] |= has_adaptation_field;
  // A new field takes all the missing bytes, its length byte included. A fill of 180 lacks 8:
  // length 7, a flags byte and six bytes of 0xFF. A fill of 187 lacks 1, which is the length byte
  // alone, with value 0 and no flags.
  packet[af_length_offset] = static_cast<uint8_t>(add - 1);
  if(add > 1)
  {
    packet[af_flags_offset] = 0x00;
    std::memset(packet + af_flags_offset + 1, 0xFF, add - 2);
  }
}

payload_buffer::payload_buffer(mpegts_stream_t& stream, bucket_writer& writer,
                               bool continuity_padding)
  : stream_(stream), writer_(writer), continuity_padding_(continuity_padding)
{
}

bool payload_buffer::needs_pcr(uint64_t dts, bool random_access) const
{
  // Passing ts_no_time as dts therefore keeps a PCR out, which end_pes uses for the packets it
  // drains into. As last_pcr_ is cleared at the end of a PES, the first packet of the next one
  // carries a PCR if it has a dts.
  return stream_.pid_ == stream_.muxer_.pcr_pid_ && dts != ts_no_time &&
         (last_pcr_ == ts_no_time || random_access || dts >= last_pcr_ + pcr_interval);
}

uint8_t payload_buffer::header_byte_1() const
{
  // begin_pes sets pes_packet_ only after the header is written, so just the first packet of a PES
  // gets the start flag.
  return static_cast<uint8_t>(((stream_.pid_ >> 8) & 0x1F) |
                              (pes_packet_ == nullptr ? payload_unit_start : 0));
}

void payload_buffer::write_packet_header(uint64_t dts, bool random_access)
{
  mpegts_muxer_t const& muxer = stream_.muxer_;
  packet_ = writer_.allocate(ts_packet_size);
  uint8_t flags = 0;
  if(packets_ == 0 && !muxer.options_.no_discontinuities_)
    flags |= af_discontinuity;
  bool const pcr = needs_pcr(dts, random_access);
  if(pcr)
    flags |= af_pcr;
  if(random_access)
    flags |= af_random_access;

  packet_[0] = ts_sync_byte;
  packet_[1] = header_byte_1();
  packet_[2] = static_cast<uint8_t>(stream_.pid_);
  packet_[3] = static_cast<uint8_t>(has_payload | stream_.cc_ |
                                    (flags != 0 ? has_adaptation_field : 0));
  stream_.cc_ = (stream_.cc_ + 1) & 15;
  fill_ = ts_header_size;
  if(flags != 0)
  {
    // The field holds one flags byte, plus six bytes of PCR if there is one.
    packet_[af_length_offset] = pcr ? 7 : 1;
    packet_[af_flags_offset] = flags;
    fill_ = af_flags_offset + 1;
    if(pcr)
    {
      write_pcr(packet_ + pcr_offset, dts);
      last_pcr_ = dts;
      fill_ += 6;
    }
  }
  ++packets_;
}

uint8_t const* payload_buffer::write_whole_packets(uint8_t const* first,
                                                   uint8_t const* last)
{
  // What write_packet_header would write for each of these packets: none
  // has an adaptation field (the caller made sure), so they differ only in
  // their counters. They are taken from the writer in runs that fill its
  // blocks, a fixed-size copy each.
  uint64_t count = static_cast<uint64_t>(last - first) / ts_payload_size;
  uint8_t const byte_1 = header_byte_1();
  uint8_t const byte_2 = static_cast<uint8_t>(stream_.pid_);
  uint32_t cc = stream_.cc_;
  while(count != 0)
  {
    // A block without room for one packet: the next allocation starts a
    // block of the writer's own size.
    uint64_t const n = std::max<uint64_t>(
      1, std::min<uint64_t>(count, writer_.available() / ts_packet_size));
    uint8_t* out = writer_.allocate(n * ts_packet_size);
    for(uint64_t i = 0; i != n; ++i)
    {
      out[0] = ts_sync_byte;
      out[1] = byte_1;
      out[2] = byte_2;
      out[3] = static_cast<uint8_t>(has_payload | cc);
      cc = (cc + 1) & 15;
      std::memcpy(out + ts_header_size, first, ts_payload_size);
      out += ts_packet_size;
      first += ts_payload_size;
    }
    // The last packet stays current, since end_pes may still stuff it and continue_pes may put a
    // header into it.
    packet_ = out - ts_packet_size;
    packets_ += static_cast<uint32_t>(n);
    pes_packets_ += static_cast<uint32_t>(n);
    pes_bytes_ += static_cast<uint32_t>(n * ts_payload_size);
    count -= n;
  }
  stream_.cc_ = cc;
  fill_ = ts_packet_size;
  return first;
}

void payload_buffer::write_bytes(uint8_t const* first, uint8_t const* last,
                                 uint64_t dts)
{
  while(first != last)
  {
    if(fill_ == ts_packet_size)
    {
      // Packets without an adaptation field, the bulk of a sample, go the
      // short way; the stream's first packet (its discontinuity flag) and
      // one that carries a PCR take the general one.
      bool const plain = packets_ != 0 && !needs_pcr(dts, false);
      if(plain && static_cast<uint64_t>(last - first) >= ts_payload_size)
      {
        first = write_whole_packets(first, last);
        continue;
      }
      write_packet_header(dts, false);
      ++pes_packets_;
    }
    uint32_t const n = static_cast<uint32_t>(
      std::min<uint64_t>(ts_packet_size - fill_, static_cast<uint64_t>(last - first)));
    std::memcpy(packet_ + fill_, first, n);
    fill_ += n;
    pes_bytes_ += n;
    first += n;
  }
}

// Writes the oldest count bytes and moves the rest to the front; count must not exceed
// fifo_index_.
void payload_buffer::flush_fifo(uint32_t count, uint64_t dts)
{
  write_bytes(fifo_, fifo_ + count, dts);
  std::memmove(fifo_, fifo_ + count, fifo_index_ - count);
  fifo_index_ -= count;
}

void payload_buffer::write(uint8_t const* first, uint8_t const* last,
                           uint64_t dts, uint64_t /* pts */)
{
  if(!continuity_padding_)
  {
    write_bytes(first, last, dts);
    return;
  }
  uint32_t const n = static_cast<uint32_t>(last - first);
  if(n > fifo_size)
  {
    // More than 17 new bytes replace everything held: the old bytes go out first to keep the
    // order, then all but the last 17 of the new ones.
    flush_fifo(fifo_index_, dts);
    write_bytes(first, last - fifo_size, dts);
    std::memcpy(fifo_, last - fifo_size, fifo_size);
    fifo_index_ = fifo_size;
    return;
  }
  if(fifo_index_ + n < fifo_size)
  {
    std::memcpy(fifo_ + fifo_index_, first, n);
    fifo_index_ += n;
    return;
  }
  // Writes just enough to end with 17 held. With 10 held and 12 new, 5 go out, 5 stay and the 12
  // make it 17.
  flush_fifo(fifo_index_ + n - fifo_size, dts);
  std::memcpy(fifo_ + fifo_index_, first, n);
  fifo_index_ += n;
  TROV_ASSERT(fifo_index_ == fifo_size);
}

void payload_buffer::begin_pes(uint64_t dts, uint64_t pts, bool may_continue,
                               bool random_access, bool aligned)
{
  // If continue_pes succeeds, the PES is still open and already has its new header, so the
  // function returns below. If it is refused or not allowed, end_pes clears pes_packet_ and a new
  // packet is started.
  if(pes_packet_ != nullptr && !(may_continue && continue_pes(dts, pts)))
    end_pes(false);
  if(pes_packet_ != nullptr)
    return;
  write_packet_header(dts, random_access);
  pes_header_offset_ = fill_;
  uint32_t const size =
    write_pes_header(packet_ + fill_, stream_.stream_id_, dts, pts, aligned);
  pes_header_data_length_ = size - 9;
  fill_ += size;
  pes_packet_ = packet_;
  pes_packets_ = 1;
  pes_bytes_ = 0;
}

bool payload_buffer::continue_pes(uint64_t dts, uint64_t pts)
{
  // The held bytes belong to the previous PES and must be in packets before its tail is measured.
  flush_fifo(fifo_index_, dts);
  uint32_t const header_size = pes_header_size(dts, pts);
  // A packet can start only one PES, so the one that started the current PES is no use. The header
  // and at least one payload byte must also fit: with a 14-byte header, a fill of 173 is the last
  // that does.
  if(packet_ == pes_packet_ || fill_ + header_size + 1 > ts_packet_size)
    return false;

  // The PCR of this packet, if any, now belongs to the new PES's time.
  last_pcr_ = ts_no_time;
  if((packet_[3] & has_adaptation_field) && packet_[af_length_offset] >= 7 &&
     (packet_[af_flags_offset] & af_pcr))
  {
    write_pcr(packet_ + pcr_offset, dts);
    last_pcr_ = dts;
  }

  // The tail of the previous PES moves behind the new header.
  uint32_t const start = payload_offset(packet_);
  uint32_t const moved = fill_ - start;
  TROV_ASSERT(moved <= pes_bytes_);
  // Has to run while pes_packet_ and the header fields still describe the old PES, which loses the
  // moved bytes to the new one.
  write_pes_length(pes_bytes_ - moved);
  std::memmove(packet_ + start + header_size, packet_ + start, moved);
  write_pes_header(packet_ + start, stream_.stream_id_, dts, pts, moved == 0);
  // The packet was written as a middle packet of the old PES, so its start flag is still missing.
  packet_[1] |= payload_unit_start;
  fill_ += header_size;

  pes_packet_ = packet_;
  pes_header_offset_ = start;
  pes_header_data_length_ = header_size - 9;
  pes_packets_ = 1;
  pes_bytes_ = moved;
  return true;
}

void payload_buffer::write_pes_length(uint64_t payload)
{
  if(stream_.is_video())
    return;
  // The field counts what follows it: two flag bytes, the header data length byte, the header data
  // and the payload. With a PTS only, 65527 payload bytes give 3 + 5 + 65527 = 65535, the most
  // that fits; beyond that the length stays 0. Video returns earlier and keeps 0 throughout, which
  // transport streams permit for video.
  uint64_t const length = 3 + pes_header_data_length_ + payload;
  if(length < 65536)
  {
    pes_packet_[pes_header_offset_ + 4] = static_cast<uint8_t>(length >> 8);
    pes_packet_[pes_header_offset_ + 5] = static_cast<uint8_t>(length);
  }
}

void payload_buffer::write_held_alone(uint64_t dts)
{
  // Closing the current packet first forces the next held byte into a packet of its own, which
  // advances the counter by one.
  stuff_packet(packet_, fill_);
  fill_ = ts_packet_size;
  write_bytes(fifo_, fifo_ + 1, dts);
  std::memmove(fifo_, fifo_ + 1, fifo_index_ - 1);
  --fifo_index_;
}

void payload_buffer::end_pes(bool pad)
{
  if(pes_packet_ == nullptr)
    return;
  // The held bytes are counted here as payload although they are written only afterwards.
  write_pes_length(pes_payload_size());

  // One byte goes out first, so that a full packet is followed by a new one before the counter is
  // read. Of 17 held bytes 16 remain, enough for the longest case of 16 packets.
  if(pad && fifo_index_ != 0)
    flush_fifo(1, ts_no_time);
  uint32_t const b = fifo_index_;
  uint32_t const cc = stream_.cc_;
  // Nothing needs spreading if the counter is already 0 and the held bytes fit with room to spare.
  // With fewer held bytes than packets needed, the plain ending is used and the counter stays
  // where it falls.
  if(pad && (cc != 0 || b >= ts_packet_size - fill_) && b >= 16 - cc)
  {
    // Spread the held bytes over exactly 16 - cc packets, so that the
    // stream's counter ends at 0.
    stuff_packet(packet_, fill_);
    fill_ = ts_packet_size;
    // The first of the packets takes the surplus, the others one byte each. With a counter of 13
    // and 16 held bytes, 3 packets are needed: 14 bytes, then 1 and 1.
    flush_fifo(b - (16 - cc) + 1, ts_no_time);
    while(fifo_index_ != 0)
      write_held_alone(ts_no_time);
    stuff_packet(packet_, fill_);
    fill_ = ts_packet_size;
    TROV_ASSERT(stream_.cc_ == 0);
  }
  else
  {
    flush_fifo(fifo_index_, ts_no_time);
    stuff_packet(packet_, fill_);
    fill_ = ts_packet_size;
  }
  fifo_index_ = 0;
  pes_packet_ = nullptr;
  pes_bytes_ = 0;
  pes_packets_ = 0;
  last_pcr_ = ts_no_time;
}

mpegts_stream_t::mpegts_stream_t(mpegts_muxer_t& muxer, uint8_t stream_id,
                                 uint32_t pid, buckets_t* buckets)
  : muxer_(muxer), stream_id_(stream_id), pid_(pid),
    payload_(*this, muxer.writer_, muxer.options_.no_discontinuities_),
    buckets_(buckets)
{
}

mpegts_stream_t::~mpegts_stream_t() = default;

uint8_t mpegts_stream_t::get_stream_type() const
{
  return 0;
}

uint8_t* mpegts_stream_t::write_descriptors(uint8_t* out, uint8_t*) const
{
  return out;
}

void mpegts_stream_t::write(sample_t const&, uint8_t const*, uint8_t const*,
                            uint64_t, uint64_t)
{
  // A string literal is never null, so the condition is false and any call fails.
  // metadata_stream_t does not override this and is fed through its tag methods.
  TROV_ASSERT(!"mpegts_stream_t::write is not implemented");
}

} // namespace trov
