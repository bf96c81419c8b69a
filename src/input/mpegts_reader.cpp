/*
 * Splits a transport stream into 188-byte packets and routes them by PID. The PAT gives the PID of
 * the PMT; the first PMT creates a stream and a pid_loader for each accepted entry; from then on
 * the loaders turn packets into units and their callbacks feed the streams. Packets of a PID
 * without a loader are dropped, so media ahead of the PMT is lost. end_of_stream belongs after the
 * last insert. mpegts_psi_scanner works on its own and only reports where a PAT and its PMT lie.
 */
#include "input/mpegts_reader.h"

#include "input/mpegts_descriptors.h"
#include "input/mpegts_packet.h"
#include "input/mpegts_pid_loader.h"
#include "io/bucket_writer.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <utility>

namespace trov {

using mpegts::mpegts_packet;
using mpegts::pid_loader;
using mpegts::ts_packet_size;

namespace {

constexpr uint32_t pat_pid = 0;
constexpr uint32_t aac_stream_type = 0x0F;

// The upper 4 bits of the first byte are not part of the value: b0 17 reads as 23.
uint32_t read_u12(uint8_t const* p)
{
  return (uint32_t(p[0] & 0x0f) << 8) | p[1];
}

uint32_t read_u13(uint8_t const* p)
{
  return (uint32_t(p[0] & 0x1f) << 8) | p[1];
}

} // namespace

struct mpegts_reader::impl
{
  impl(mp4_process_context_t& context, mpegts_on_stream_t on_stream)
    : context_(context), on_stream_(std::move(on_stream))
  {
  }

  void insert_packet(uint8_t const* p);
  void read_pmt(uint8_t const* first, uint8_t const* last);
  void read_stream(uint32_t stream_type, uint32_t pid, uint8_t const* first,
                   uint8_t const* last);
  pid_loader* find_pid_loader(uint32_t pid) const;
  pid_loader& get_pid_loader(uint32_t stream_type, uint32_t pid);
  void bind_ca(mp4_stream_t& stream, uint32_t ca_system_id, uint32_t ca_pid);
  bool trace() const { return log_enabled(&context_, log_level_trace); }

  mp4_process_context_t& context_;
  mpegts_on_stream_t on_stream_;
  // Input offset of the packet being routed, kept across insert calls. It stays a multiple of 188,
  // which the loaders need to round a position down to its packet.
  uint64_t byte_count_ = 0;
  mpegts::pat_t pat_;
  // Only the first PMT is read; later ones change nothing, even if they differ.
  bool pmt_seen_ = false;
  std::vector<std::unique_ptr<pid_loader>> pid_loaders_;
  // Owns the streams to which the loader callbacks hold plain pointers.
  std::vector<std::shared_ptr<mp4_stream_t>> streams_;
};

void mpegts_reader::impl::insert_packet(uint8_t const* p)
{
  mpegts_packet const packet(p);
  uint32_t const pid = packet.get_pid();
  if(trace())
    std::cerr << std::hex << byte_count_ << " Packet { PID=0x" << pid << std::dec
              << ", CC=" << packet.get_continuity_counter()
              << (packet.get_payload_unit_start_indicator() ? ", Start" : "")
              << ", Payload=" << (packet.end_ - packet.payload_) << " }\n";
  if(packet.has_payload())
  {
    if(pid == pat_pid)
      pat_.parse(mpegts::skip_pointer_field(packet.payload_, packet.end_), packet.end_);
    else if(pid == pat_.pmt_pid_ && pat_.pmt_pid_ != 0)
    {
      if(!pmt_seen_)
      {
        read_pmt(mpegts::skip_pointer_field(packet.payload_, packet.end_), packet.end_);
        pmt_seen_ = true;
      }
    }
    else if(pid_loader* loader = find_pid_loader(pid))
    {
      // The offset of the payload, not of the packet: for the third packet without an adaptation
      // field, 376 + 4 = 380.
      uint64_t const position = byte_count_ + uint64_t(packet.payload_ - p);
      loader->insert_payload(packet.payload_, packet.end_,
                             packet.get_payload_unit_start_indicator(), position);
    }
  }
  byte_count_ += ts_packet_size;
}

// Sections are read from the packet that starts them: a section or
// descriptor loop that reaches past it is damaged as far as we can tell.
void mpegts_reader::impl::read_pmt(uint8_t const* first, uint8_t const* last)
{
  TROV_ASSERT_WHERE(TROV_415, last - first >= 12, "Truncated PMT");
  uint32_t const section_length = read_u12(first + 1);
  uint8_t const* const section_end = first + 3 + section_length;
  TROV_ASSERT_WHERE(TROV_415, section_end <= last, "PMT section past its packet");
  // 9 bytes up to and including program_info_length, plus the 4-byte CRC. This also keeps crc -
  // first - 12 from going negative, which the unsigned comparison below would take for a huge
  // size.
  TROV_ASSERT_WHERE(TROV_415, section_length >= 13, "Truncated PMT");
  uint8_t const* const crc = section_end - 4;
  uint32_t const program_info_length = read_u12(first + 10);
  if(trace())
    std::cerr << " Program Map Table\n             pcr_pid=0x" << std::hex
              << read_u13(first + 8) << std::dec
              << ", program_info_length=" << program_info_length;
  TROV_ASSERT_WHERE(TROV_415, program_info_length <= uint64_t(crc - first - 12),
                    "Program descriptors past the PMT section");
  // Each entry has 5 fixed bytes, then its descriptors. A section_length of 23 without program
  // descriptors leaves 23 - 13 = 10 bytes, two entries without descriptors. A remainder under 5
  // bytes is ignored.
  for(uint8_t const* p = first + 12 + program_info_length; crc - p >= 5;)
  {
    uint32_t const stream_type = p[0];
    uint32_t const pid = read_u13(p + 1);
    uint32_t const es_info_length = read_u12(p + 3);
    p += 5;
    TROV_ASSERT_WHERE(TROV_415, es_info_length <= uint64_t(crc - p),
                      "Descriptor loop past the PMT section");
    if(trace())
      std::cerr << "\n             - stream_type=0x" << std::hex << stream_type
                << ", elementary_pid=0x" << pid << std::dec
                << ", es_info_length=" << es_info_length;
    // A PID that already has a loader, from an earlier entry or a CA descriptor, is not given a
    // second stream.
    if(find_pid_loader(pid) == nullptr)
      read_stream(stream_type, pid, p, p + es_info_length);
    p += es_info_length;
  }
  if(trace())
    std::cerr << "\n";
}

void mpegts_reader::impl::read_stream(uint32_t stream_type, uint32_t pid,
                                      uint8_t const* first, uint8_t const* last)
{
  std::shared_ptr<mp4_stream_t> stream = create_mp4_stream(stream_type, sample_t(), nullptr);
  if(!stream)
    return;
  stream->trak_.tkhd_.track_id_ = pid;
  // AAC takes the rate of its ADTS headers.
  if(stream_type != aac_stream_type)
    stream->trak_.mdia_.mdhd_.timescale_ = mpegts_clock;
  // The callback sees the track ID and timescale but nothing from the descriptors, which are read
  // later. If it declines, no loader is created and the PID's packets are dropped.
  if(!on_stream_(stream.get()))
    return;
  streams_.push_back(stream);
  // The callbacks below keep this plain pointer; the stream lives on because streams_ holds it.
  mp4_stream_t* const builder = stream.get();
  get_pid_loader(stream_type, pid).bind(
    [builder](uint64_t dts, int32_t cto, buckets_t* buckets, uint64_t position,
              uint32_t size) { builder->on_sample(dts, cto, buckets, position, size); });
  mpegts::read_descriptors(context_, first, last, *builder,
                           [this, builder](uint32_t ca_system_id, uint32_t ca_pid) {
                             bind_ca(*builder, ca_system_id, ca_pid);
                           });
}

pid_loader* mpegts_reader::impl::find_pid_loader(uint32_t pid) const
{
  for(auto const& loader : pid_loaders_)
    if(loader->get_pid() == pid)
      return loader.get();
  return nullptr;
}

pid_loader& mpegts_reader::impl::get_pid_loader(uint32_t stream_type, uint32_t pid)
{
  if(pid_loader* loader = find_pid_loader(pid))
    return *loader;
  std::unique_ptr<pid_loader> loader = mpegts::create_pid_loader(context_, stream_type, pid);
  // create_pid_loader returns null for a stream type it does not know.
  TROV_ASSERT(loader);
  pid_loaders_.push_back(std::move(loader));
  return *pid_loaders_.back();
}

// Every stream whose CA descriptor names a PID receives that PID's units.
void mpegts_reader::impl::bind_ca(mp4_stream_t& stream, uint32_t ca_system_id,
                                  uint32_t ca_pid)
{
  pid_loader* loader = find_pid_loader(ca_pid);
  // The CA PID may already have a loader, which is then shared whatever the CA system. Otherwise
  // only ca_system_4b13 gets a new one, and descriptors of other systems are ignored.
  if(loader == nullptr && ca_system_id == ca_system_4b13)
  {
    pid_loaders_.push_back(mpegts::create_ca_4b13_loader(context_, ca_pid));
    loader = pid_loaders_.back().get();
  }
  if(loader == nullptr)
    return;
  mp4_stream_t* const builder = &stream;
  loader->bind([builder, ca_system_id](uint64_t dts, int32_t cto, buckets_t* buckets,
                                       uint64_t position, uint32_t size) {
    builder->on_ca_data(ca_system_id, dts, cto, buckets, position, size);
  });
}

mpegts_reader::mpegts_reader(mp4_process_context_t& context, mpegts_on_stream_t on_stream)
  : impl_(std::make_unique<impl>(context, std::move(on_stream)))
{
}

mpegts_reader::~mpegts_reader() = default;

// Packets are read where their link holds them: most of a segment's range
// belongs to other PIDs, and copying each packet out first cost more than
// looking at it. Only a packet split between two links is put together.
void mpegts_reader::insert(unique_buckets_ptr buckets)
{
  // Collects a packet that crosses links; held is the number of its bytes so far. Links of 300 and
  // 76 bytes give one packet read in place, then 112 + 76 = 188 bytes put together here.
  uint8_t split[ts_packet_size];
  uint64_t held = 0;
  while(!buckets_empty(buckets.get()))
  {
    bucket_t* const link = buckets->head_->next();
    uint8_t const* data = nullptr;
    uint64_t available = 0;
    link->read(&data, &available);
    uint8_t const* p = data;
    uint8_t const* const last = data + available;
    if(held != 0)
    {
      // A link may be too short to finish the packet; then all of it is taken and held carries
      // over to the next link.
      uint64_t const n = std::min<uint64_t>(ts_packet_size - held, available);
      std::memcpy(split + held, p, n);
      held += n;
      p += n;
      if(held == ts_packet_size)
      {
        impl_->insert_packet(split);
        held = 0;
      }
    }
    for(; uint64_t(last - p) >= ts_packet_size; p += ts_packet_size)
      impl_->insert_packet(p);
    // Bytes are left over only if no split packet is pending, so held is 0 here and they start a
    // new one.
    if(p != last)
    {
      std::memcpy(split + held, p, std::size_t(last - p));
      held += uint64_t(last - p);
    }
    // Comes after the packets were handled, because they were read from the link's own memory.
    buckets_skip(buckets.get(), available);
    // An empty link has nothing to skip and is removed explicitly, so that the loop does not meet
    // it again.
    if(available == 0)
      delete link;
  }
  // The split buffer does not outlast the call, so each insert must bring whole packets. Those
  // before the incomplete one have already been routed.
  TROV_ASSERT_WHERE(TROV_415, held == 0, "Unexpected EOF");
}

void mpegts_reader::end_of_stream()
{
  // Lets each loader emit what it still holds or fail on a unit that was cut short.
  for(auto const& loader : impl_->pid_loaders_)
    loader->on_end_of_stream();
}

std::vector<std::shared_ptr<mp4_stream_t>> const& mpegts_reader::get_streams() const
{
  return impl_->streams_;
}

mpegts_psi_scanner::mpegts_psi_scanner(callback_t callback)
  : callback_(std::move(callback))
{
}

void mpegts_psi_scanner::insert(unique_buckets_ptr buckets)
{
  while(!buckets_empty(buckets.get()))
  {
    TROV_ASSERT_WHERE(TROV_415, buckets_size(buckets.get()) >= ts_packet_size,
                      "Unexpected EOF");
    // Must stay alive as long as packet, which points into its bytes.
    unique_buckets_ptr const split = buckets_split(buckets.get(), ts_packet_size);
    mpegts_packet const packet(buckets_flatten(split.get()));
    if(packet.has_payload())
    {
      uint32_t const pid = packet.get_pid();
      if(pid == pat_pid)
      {
        // Each PAT moves the start, so the reported range begins at the last PAT before the PMT.
        pat_offset_ = byte_count_;
        // A fresh record for each PAT: one without a program sets pmt_pid_ back to 0, whereas the
        // reader keeps the earlier PID.
        mpegts::pat_t pat;
        pat.parse(mpegts::skip_pointer_field(packet.payload_, packet.end_), packet.end_);
        pmt_pid_ = static_cast<uint16_t>(pat.pmt_pid_);
      }
      else if(pmt_pid_ != 0 && pid == pmt_pid_)
      {
        // From the first byte of the PAT packet to the end of the PMT packet, with everything
        // between: a PAT at 376 and a PMT at 752 give 752 - 376 + 188 = 564 bytes.
        uint64_t const size = byte_count_ - pat_offset_ + ts_packet_size;
        trov_result const result = callback_(pat_offset_, static_cast<uint32_t>(size));
        // TROV_OK continues to the next PMT packet, TROV_STOP drops the rest of the input, and
        // other results are thrown.
        if(result == TROV_STOP)
          return;
        if(result != TROV_OK)
          throw exception(result);
      }
    }
    byte_count_ += ts_packet_size;
  }
}

} // namespace trov
