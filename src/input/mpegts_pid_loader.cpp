/*
 * Turns the packet payloads of one PID into units and passes them to the bound callbacks.
 * insert_payload waits for a unit start, lets start_pes parse the header and unwrap its time, then
 * gives the remaining bytes to the subclass through on_data. The subclass collects them and calls
 * emit_sample once it has a unit. The base fills pes_ and the subclass reads it in on_start, so
 * the record must be final by then. A callback sees only the units emitted after it was bound.
 */
#include "input/mpegts_pid_loader.h"

#include "core/mp4_exception.h"
#include "input/mpegts_loader_kinds.h"
#include "input/mpegts_stream.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

namespace trov {
namespace mpegts {

namespace {

constexpr uint64_t packet_size = 188;
constexpr uint64_t wrap_period = uint64_t(1) << 33;

// Rounds down to the first byte of the packet: 380 / 188 * 188 = 376. This relies on positions
// being counted from a packet boundary.
uint64_t packet_start(uint64_t position)
{
  return position / packet_size * packet_size;
}

// The 33-bit timestamp of five bytes (marker bits ignored).
uint64_t read_timestamp(uint8_t const* p)
{
  return (uint64_t(p[0] >> 1) & 7) << 30 | uint64_t(p[1]) << 22 |
         uint64_t(p[2] >> 1) << 15 | uint64_t(p[3]) << 7 | uint64_t(p[4] >> 1);
}

bool is_stuff_byte(uint8_t byte)
{
  return byte == 0xff;
}

// Stream ids whose PES packets have no optional header.
bool has_optional_header(uint8_t stream_id)
{
  return stream_id != 0xbc && stream_id != 0xbf && stream_id != 0xf0 &&
         stream_id != 0xf1 && stream_id != 0xff;
}

// Steps over the PES extension; `p` is at its flag byte.
uint8_t const* skip_pes_extension(uint8_t const* p, uint8_t const* packet_data)
{
  TROV_ASSERT_WHERE(TROV_415, packet_data > p, "pes_t::parse");
  uint8_t const flags = *p++;
  // The fixed-size fields are stepped over without a check of their own; p may end up past
  // packet_data, which pes_t::parse tests after the return.
  if(flags & 0x80)
    p += 16; // PES_private_data
  if(flags & 0x40)
    TROV_ASSERT_WHERE(TROV_415, !"pack_header() not supported", "pes_t::parse");
  if(flags & 0x20)
    p += 2; // program_packet_sequence_counter
  if(flags & 0x10)
    p += 2; // P-STD_buffer
  if(flags & 0x01)
  {
    TROV_ASSERT_WHERE(TROV_415, packet_data > p, "pes_t::parse");
    p += 1 + (*p & 0x7f);
  }
  return p;
}

// One PES (or one section) is one unit.
class whole_pes_loader : public pid_loader
{
public:
  whole_pes_loader(mp4_process_context_t& context, uint32_t pid, char const* name)
    : pid_loader(context, pid), name_(name), buckets_(buckets_create()),
      writer_(buckets_.get(), 16384)
  {
  }

  // A PES without PES_packet_length ends where the stream does; one with a
  // length must have been complete.
  void on_end_of_stream() override
  {
    if(unbounded_)
      emit_held();
    TROV_ASSERT_WHERE(TROV_415, buckets_empty(buckets_.get()), name_);
  }

protected:
  // A PES without PES_packet_length ends where the next one starts. Bytes
  // still held of a PES with a length mean that it was cut short: joined
  // to the next one they would make one unit of two.
  void on_start() override
  {
    if(!buckets_empty(buckets_.get()))
    {
      TROV_ASSERT_WHERE(TROV_415, unbounded_, "PES shorter than its PES_packet_length");
      // The held unit goes out with its own dts_ and cto_, so this has to come before they are
      // overwritten below. pes_ already holds the new header here.
      emit_held();
    }
    unbounded_ = pes_.PES_packet_length_ == 0;
    dts_ = pes_.dts_;
    cto_ = pes_.cto_;
  }

  void on_data(uint8_t const* first, uint8_t const* last, bool complete,
               uint64_t /*position*/) override
  {
    writer_.write_bytes(first, last);
    if(complete)
      emit_held();
  }

private:
  void emit_held()
  {
    if(buckets_empty(buckets_.get()))
      return;
    emit_sample(dts_, cto_, buckets_.get());
    // emit_sample has emptied the list that writer_ appends to, so the writer starts afresh too.
    writer_.reset();
  }

  // Only the pointer is kept: the string must outlive the loader. create_pid_loader passes
  // literals.
  char const* name_;
  // Describes the PES whose bytes are held, as do dts_ and cto_. They are copies because an
  // unbounded PES is emitted only after the next header has replaced pes_.
  bool unbounded_ = false;
  uint64_t dts_ = NOPTS_VALUE;
  int32_t cto_ = 0;
  // Declared before writer_, since members are initialised in this order and the writer is given
  // this list.
  unique_buckets_ptr buckets_;
  bucket_writer writer_;
};

// Conditional-access data units: whole PES packets without timestamps.
class ca_4b13_loader : public pid_loader
{
public:
  using pid_loader::pid_loader;

  void on_end_of_stream() override
  {
    TROV_ASSERT_WHERE(TROV_415, data_.empty(), "ca_4b13_loader::on_end_of_stream");
  }

protected:
  void on_start() override
  {
    TROV_ASSERT_WHERE(TROV_415, pes_.dts_ == NOPTS_VALUE, "ca_4b13_loader::on_start");
    TROV_ASSERT_WHERE(TROV_415, data_.empty(), "ca_4b13_loader::on_start");
  }

  void on_data(uint8_t const* first, uint8_t const* last, bool complete,
               uint64_t /*position*/) override
  {
    data_.insert(data_.end(), first, last);
    // A PES without PES_packet_length never gets here with complete set; its bytes stay in data_
    // and make the next on_start or on_end_of_stream fail.
    if(!complete)
      return;
    unique_buckets_ptr buckets = buckets_create();
    bucket_writer writer(buckets.get(), 0);
    writer.write_vector(data_);
    data_.clear();
    emit_sample(NOPTS_VALUE, 0, buckets.get());
  }

private:
  std::vector<uint8_t> data_;
};

} // namespace

void pes_t::parse(mp4_process_context_t const& context, uint8_t const* first,
                  uint8_t const* last)
{
  uint8_t const* p = first;
  TROV_ASSERT_WHERE(TROV_415, last - p >= 6, "PES header not found");
  TROV_ASSERT_WHERE(TROV_415, p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01,
                    "PES header not found");
  stream_id_ = p[3];
  if(log_enabled(&context, log_level_trace))
    std::cerr << " stream_id=0x" << std::hex << uint32_t(stream_id_) << std::dec;
  PES_packet_length_ = uint32_t(p[4]) << 8 | p[5];
  // Cleared before the early return below, so that start_pes does not unwrap a time this header
  // did not carry.
  has_time_ = false;
  // Without the optional header the payload starts right after the 6 bytes read so far and
  // PES_packet_length counts nothing else. The scrambling and alignment fields keep the values of
  // an earlier header.
  if(!has_optional_header(stream_id_))
  {
    payload_size_ = PES_packet_length_;
    header_length_ = 6;
    return;
  }
  TROV_ASSERT_WHERE(TROV_415, last - p >= 9, "PES header longer than its packet");
  PES_scrambling_control_ = (p[6] >> 4) & 3;
  data_alignment_indicator_ = (p[6] & 0x04) != 0;
  uint8_t const flags = p[7];
  uint32_t const PES_header_data_length = p[8];
  uint8_t const* const packet_data = p + 9 + PES_header_data_length;
  TROV_ASSERT_WHERE(TROV_415, PES_header_data_length <= uint64_t(last - p - 9),
                    "PES header longer than its packet");
  p += 9;

  uint32_t const PTS_DTS_flags = flags >> 6;
  TROV_ASSERT_WHERE(TROV_415, PTS_DTS_flags != 1, "Forbidden PTS/DTS flags");
  if(PTS_DTS_flags == 2)
  {
    TROV_ASSERT_WHERE(TROV_415, packet_data - p >= 5, "pes_t::parse");
    dts_ = read_timestamp(p);
    cto_ = 0;
    has_time_ = true;
    p += 5;
  }
  else if(PTS_DTS_flags == 3)
  {
    TROV_ASSERT_WHERE(TROV_415, packet_data - p >= 10, "pes_t::parse");
    // PTS comes first, then DTS. With pts = 5 and dts = 2^33 - 5 the difference is 10 - 2^33,
    // whose low 32 bits give the offset 10.
    uint64_t const pts = read_timestamp(p);
    dts_ = read_timestamp(p + 5);
    // Modulo 2^32, so that a pair on both sides of the wrap stays right.
    cto_ = static_cast<int32_t>(static_cast<uint32_t>(pts - dts_));
    has_time_ = true;
    p += 10;
  }
  // The optional fields are skipped unread, in the order of their flag bits. Overrunning the
  // header is caught once, after the last of them.
  if(flags & 0x20)
    p += 6; // ESCR
  if(flags & 0x10)
    p += 3; // ES_rate
  if(flags & 0x08)
    p += 1; // DSM_trick_mode
  if(flags & 0x04)
    p += 1; // additional_copy_info
  if(flags & 0x02)
    p += 2; // previous_PES_CRC
  if((flags & 0x01) && p < packet_data)
    p = skip_pes_extension(p, packet_data);
  TROV_ASSERT_WHERE(TROV_415, packet_data >= p, "pes_t::parse");
  // Whatever the flags did not claim must be 0xff: a header data length of 10 with only a PTS
  // leaves 5 such bytes.
  TROV_ASSERT_WHERE(TROV_415, std::all_of(p, packet_data, is_stuff_byte), "PES stuffing");

  if(PES_packet_length_ != 0)
  {
    TROV_ASSERT_WHERE(TROV_415, PES_packet_length_ >= PES_header_data_length + 3,
                      "PES_packet_length shorter than its header");
    // PES_packet_length counts from after its own field, so the 3 bytes of flags and header length
    // come off as well. With a length of 200 and 5 header bytes the payload is 192 and starts at
    // offset 14.
    payload_size_ = PES_packet_length_ - PES_header_data_length - 3;
  }
  else
    payload_size_ = 0;
  header_length_ = 9 + PES_header_data_length;

  if(log_enabled(&context, log_level_trace))
  {
    std::ostringstream os;
    if(PES_scrambling_control_ != 0)
      os << ", scrambling=" << uint32_t(PES_scrambling_control_);
    if(PTS_DTS_flags == 0)
      os << ", no PTS or DTS";
    else
      os << ", dts=" << dts_;
    if(PTS_DTS_flags == 3)
      os << ", cto=" << cto_;
    if(PES_packet_length_ != 0)
      os << ", packet_length=" << PES_packet_length_;
    std::cerr << os.str();
  }
}

pid_loader::pid_loader(mp4_process_context_t& context, uint32_t pid)
  : context_(context), pid_(pid)
{
}

pid_loader::~pid_loader() = default;

bool pid_loader::trace() const
{
  return log_enabled(&context_, log_level_trace);
}

void pid_loader::insert_payload(uint8_t const* first, uint8_t const* last,
                                bool unit_start, uint64_t position)
{
  // Packets before the first unit start, and those between a completed PES and the next start,
  // cannot be placed in a unit and are only counted.
  if(!started_)
  {
    if(!unit_start)
    {
      ++skipped_;
      return;
    }
    if(skipped_ != 0 && log_enabled(&context_, log_level_info))
      std::cerr << "PID=0x" << std::hex << pid_ << std::dec
                << " found unit_start_indicator after " << skipped_ << " packets\n";
    skipped_ = 0;
    started_ = true;
  }
  if(unit_start)
  {
    // A zero pointer_field followed by table_id 0xfc; a PES start code would have 0x00 as its
    // second byte. The unit handed on includes the pointer byte.
    if(last - first >= 2 && first[0] == 0x00 && first[1] == 0xfc)
    {
      // A splice_info_section, not a PES: one unit as it is.
      on_data(first, last, true, 0);
      started_ = false;
      return;
    }
    start_pes(first, last, position);
  }
  bool complete = false;
  // Only a PES with a length can be seen to end. With a payload of 192 bytes and a 14-byte header,
  // a first packet of 184 bytes brings 170 and the PES is complete after 22 more; a surplus byte
  // fails. Without a length, started_ stays set and packets are passed on until the next unit
  // start.
  if(pes_.PES_packet_length_ != 0)
  {
    received_ += static_cast<uint32_t>(last - first);
    TROV_ASSERT_WHERE(TROV_415, received_ <= pes_.payload_size_,
                      "pid_loader::insert_payload");
    complete = received_ == pes_.payload_size_;
  }
  if(first != last)
    on_data(first, last, complete, position);
  if(unit_start)
    unit_position_ = packet_start(position);
  if(complete)
  {
    started_ = false;
    received_ = 0;
  }
  end_position_ = packet_start(position) + packet_size;
}

void pid_loader::start_pes(uint8_t const*& first, uint8_t const* last,
                           uint64_t& position)
{
  if(trace())
    std::cerr << "0x" << std::hex << position << std::dec << " PES {";
  received_ = 0;
  pes_.parse(context_, first, last);
  if(trace())
    std::cerr << " }\n";
  // A header without a time leaves the unwrapped dts_ of an earlier one in place; unwrapping that
  // again would add the offset twice.
  if(pes_.has_time_)
    unwrap_time();
  on_start();
  // first and position are references, so insert_payload goes on with the payload only. The header
  // always lies within this one packet, as parse has checked.
  first += pes_.header_length_;
  position += pes_.header_length_;
}

void pid_loader::unwrap_time()
{
  uint64_t const raw = pes_.dts_;
  // A raw time below the one before it is taken as a wrap of the 33-bit counter, so decode times
  // must otherwise not step back. After 8589934590 a raw 10 becomes 8589934602, 12 ticks later.
  // Equal times add nothing.
  if(previous_dts_ != UINT64_MAX && raw < previous_dts_)
    wrap_offset_ += wrap_period;
  // The raw value is kept, because the next comparison is between raw values.
  previous_dts_ = raw;
  pes_.dts_ = raw + wrap_offset_;
}

void pid_loader::emit_sample(uint64_t dts, int32_t cto, buckets_t* buckets)
{
  // A distance in the input, not the byte count of the buckets: packets of other PIDs in between
  // are included.
  uint32_t const size = static_cast<uint32_t>(end_position_ - unit_position_);
  for(auto const& callback : callbacks_)
    callback(dts, cto, buckets, unit_position_, size);
  // The callbacks share one list, one after the other, and it is emptied only after the last of
  // them.
  buckets_clear(buckets);
}

std::unique_ptr<pid_loader> create_whole_pes_loader(mp4_process_context_t& context,
                                                    uint32_t pid, char const* name)
{
  return std::make_unique<whole_pes_loader>(context, pid, name);
}

std::unique_ptr<pid_loader> create_pid_loader(mp4_process_context_t& context,
                                              uint32_t stream_type, uint32_t pid)
{
  // The reader asserts that a loader exists for a stream it has accepted, so a stream type that
  // create_mp4_stream supports needs a case here too.
  switch(stream_type)
  {
  case 0x02:
    return create_mp2_loader(context, pid);
  case 0x03:
    return create_mpg_audio_loader(context, pid);
  case 0x0F:
    return create_aac_loader(context, pid);
  case 0x15:
    return create_whole_pes_loader(context, pid, "id3_loader::on_end_of_stream");
  case 0x1B:
  case 0xDB:
    return create_avc_loader(context, pid);
  case 0x24:
    return create_hevc_loader(context, pid);
  case 0x81:
    return create_whole_pes_loader(context, pid, "ac3_loader::on_end_of_stream");
  case 0x86:
    return create_whole_pes_loader(context, pid, "scte35_loader::on_end_of_stream");
  case 0x87:
    return create_whole_pes_loader(context, pid, "ec3_loader::on_end_of_stream");
  default:
    return nullptr;
  }
}

std::unique_ptr<pid_loader> create_ca_4b13_loader(mp4_process_context_t& context,
                                                  uint32_t pid)
{
  return std::make_unique<ca_4b13_loader>(context, pid);
}

} // namespace mpegts
} // namespace trov
