#ifndef QUILLON_HLS_TS_PACKETISER_H
#define QUILLON_HLS_TS_PACKETISER_H

// The packet layer of the transport-stream multiplexer: 188-byte packets
// taken from the segment's bucket writer and filled in place, their headers,
// adaptation fields and PCR, PES headers, adaptation-field stuffing, and the
// per-stream PES packetiser with the hold-back that lets a stream end its
// segment with its continuity counter back at 0, so that consecutive
// segments join without a discontinuity.

#include "core/mp4_types.h"
#include "io/bucket_writer.h"

#include <cstdint>
#include <memory>

struct trov_aes_encoder;
struct mp4_process_context_t;

namespace trov {

struct sample_t;

constexpr uint32_t ts_packet_size = 188;
constexpr uint8_t ts_sync_byte = 0x47;

/// Fixed identifiers of the segments' one program.
constexpr uint32_t ts_pat_pid = 0x0000;
constexpr uint32_t ts_pmt_pid = 0x0020;
constexpr uint32_t ts_video_pid = 0x0021;
constexpr uint32_t ts_audio_pid = 0x0022;
constexpr uint32_t ts_metadata_pid = 0x0023;
constexpr uint32_t ts_null_pid = 0x1FFF;
constexpr uint16_t ts_program_number = 0x4157;
constexpr uint16_t ts_transport_stream_id = 0x4157;

constexpr uint8_t pes_stream_id_video = 0xE0;
constexpr uint8_t pes_stream_id_audio = 0xC0;
constexpr uint8_t pes_stream_id_private_1 = 0xBD;

/// A missing timestamp.
constexpr uint64_t ts_no_time = UINT64_MAX;

/// Ticks of the 90 kHz clock by which the PCR runs ahead of the decode time
/// (125 ms), and the longest gap between two PCRs of a stream.
constexpr uint64_t pcr_lead = 11250;
constexpr uint64_t pcr_interval = 4500;

/// The held-back bytes of a stream under continuity padding: enough to
/// spread a PES's end over up to 16 packets.
constexpr uint32_t fifo_size = 17;

/// Adaptation-field flags.
constexpr uint8_t af_discontinuity = 0x80;
constexpr uint8_t af_random_access = 0x40;
constexpr uint8_t af_pcr = 0x10;

/// The HLS options of the server manifest that the multiplexer reads.
struct ts_mux_options_t
{
  bool no_discontinuities_ = true;
  bool optimized_ = false;
  bool pass_sei_ = false;
  frac32_t psi_;
};

class mpegts_stream_t;

/// The state of one segment's write shared by its streams.
struct mpegts_muxer_t
{
  /// Packets are taken from blocks of `block_size` bytes (at least 512
  /// packets).
  mpegts_muxer_t(mp4_process_context_t& context, buckets_t* buckets,
                 ts_mux_options_t const& options, trov_aes_encoder* encoder,
                 uint64_t block_size = 0);
  ~mpegts_muxer_t();

  mpegts_muxer_t(mpegts_muxer_t const&) = delete;
  mpegts_muxer_t& operator=(mpegts_muxer_t const&) = delete;

  /// The timed-metadata stream's pending tag, set to time `dts` (a pending
  /// tag of another time is written first); null without that stream.
  bucket_writer* metadata_tag_at(uint64_t dts);

  mp4_process_context_t& context_;
  ts_mux_options_t options_;
  bucket_writer writer_;
  uint32_t pcr_pid_ = ts_null_pid;
  std::unique_ptr<mpegts_stream_t> audio_stream_;
  std::unique_ptr<mpegts_stream_t> video_stream_;
  std::unique_ptr<mpegts_stream_t> metadata_stream_;
  uint32_t pat_cc_ = 0;
  uint32_t pmt_cc_ = 0;
  trov_aes_encoder* encoder_;
};

/// Writes a 33-bit timestamp with its 4-bit prefix and marker bits (5
/// bytes).
void write_pes_timestamp(uint8_t* out, uint32_t prefix, uint64_t t);

/// Writes a PES header for `stream_id` with PES_packet_length 0 into
/// `out`; `dts` or `pts` may be ts_no_time. Returns its size (9 + header
/// data length).
uint32_t write_pes_header(uint8_t* out, uint8_t stream_id, uint64_t dts,
                          uint64_t pts, bool aligned);

/// The size write_pes_header would write.
uint32_t pes_header_size(uint64_t dts, uint64_t pts);

/// Completes a packet filled to `fill` bytes to 188 by adaptation-field
/// stuffing, moving the payload to the end.
void stuff_packet(uint8_t* packet, uint32_t fill);

/// The PES packetiser of one stream.
class payload_buffer
{
public:
  payload_buffer(mpegts_stream_t& stream, bucket_writer& writer,
                 bool continuity_padding);

  /// Appends PES payload bytes (held back by 17 under continuity padding).
  void write(uint8_t const* first, uint8_t const* last, uint64_t dts,
             uint64_t pts);

  /// Writes bytes straight into packets, starting new ones as needed.
  void write_bytes(uint8_t const* first, uint8_t const* last, uint64_t dts);

  /// Takes a new packet and writes its header.
  void write_packet_header(uint64_t dts, bool random_access);

  void begin_pes(uint64_t dts, uint64_t pts, bool may_continue,
                 bool random_access, bool aligned);
  bool continue_pes(uint64_t dts, uint64_t pts);
  void end_pes(bool pad);

  bool pes_open() const { return pes_packet_ != nullptr; }
  /// Payload bytes of the open PES, written and held.
  uint64_t pes_payload_size() const { return pes_bytes_ + fifo_index_; }
  uint32_t pes_packets() const { return pes_packets_; }

  mpegts_stream_t& stream_;
  bucket_writer& writer_;
  bool continuity_padding_;
  uint8_t* pes_packet_ = nullptr;
  uint8_t* packet_ = nullptr;
  uint32_t fill_ = ts_packet_size;
  uint32_t pes_bytes_ = 0;
  uint32_t packets_ = 0;
  uint32_t pes_packets_ = 0;
  uint64_t last_pcr_ = ts_no_time;
  uint32_t fifo_index_ = 0;
  uint8_t fifo_[fifo_size];

private:
  // Offset of the PES header in pes_packet_ and its data length.
  uint32_t pes_header_offset_ = 0;
  uint32_t pes_header_data_length_ = 0;
  // True when a packet of this stream starting now at `dts` carries a PCR.
  bool needs_pcr(uint64_t dts, bool random_access) const;
  // The packet header's second byte: the PID's top bits and the start of a
  // PES when none is open.
  uint8_t header_byte_1() const;
  // Writes the whole 184-byte payloads of [first, last) in packets without
  // an adaptation field; returns the end of what it wrote.
  uint8_t const* write_whole_packets(uint8_t const* first, uint8_t const* last);
  void flush_fifo(uint32_t count, uint64_t dts);
  void write_pes_length(uint64_t payload);
  void write_held_alone(uint64_t dts);
};

/// The base of the elementary-stream writers.
class mpegts_stream_t
{
public:
  mpegts_stream_t(mpegts_muxer_t& muxer, uint8_t stream_id, uint32_t pid,
                  buckets_t* buckets);
  virtual ~mpegts_stream_t();

  /// The PMT stream_type byte.
  virtual uint8_t get_stream_type() const;
  /// Writes the ES descriptors at `out` (room up to `last`) and returns the
  /// end of what it wrote.
  virtual uint8_t* write_descriptors(uint8_t* out, uint8_t* last) const;
  /// Writes one sample.
  virtual void write(sample_t const& sample, uint8_t const* first,
                     uint8_t const* last, uint64_t dts, uint64_t pts);

  bool is_video() const { return pid_ == ts_video_pid; }

  mpegts_muxer_t& muxer_;
  uint8_t stream_id_;
  uint32_t pid_;
  uint32_t cc_ = 0;
  payload_buffer payload_;
  bool new_pes_ = true;
  /// The sample bytes of the track, consumed from the front.
  buckets_t* buckets_;
};

} // namespace trov

#endif
