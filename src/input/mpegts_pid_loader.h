#ifndef QUILLON_INPUT_MPEGTS_PID_LOADER_H
#define QUILLON_INPUT_MPEGTS_PID_LOADER_H

// PES assembly for one elementary PID of a transport stream, and the loaders
// that cut its payload into the units that become samples.

#include "core/mp4_process_context.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace trov {
namespace mpegts {

/// The header of the PES packet being read.
struct pes_t
{
  /// Reads the header at `first` (the packet's payload up to `last`) into
  /// this record; the times of a header without them stay as they were.
  /// A header that does not fit [first, last) fails with TROV_415.
  void parse(mp4_process_context_t const& context, uint8_t const* first,
             uint8_t const* last);

  /// Bytes from the start of the PES to its payload.
  uint32_t header_length_ = 0;
  uint8_t stream_id_ = 0;
  uint32_t PES_packet_length_ = 0;
  uint8_t PES_scrambling_control_ = 0;
  bool data_alignment_indicator_ = false;
  /// 0 for a PES without a length.
  uint32_t payload_size_ = 0;
  /// Raw (33-bit) decode time while parsing; the unwrapped one after.
  uint64_t dts_ = UINT64_MAX;
  /// Composition offset, PTS - DTS.
  int32_t cto_ = 0;
  /// Whether the last header parsed carried a timestamp.
  bool has_time_ = false;
};

/// Takes one unit: decode time, composition offset, bytes, position and
/// size in the input.
using unit_callback_t = std::function<void(uint64_t dts, int32_t cto, buckets_t* buckets,
                                           uint64_t position, uint32_t size)>;

/// Assembles the PES packets of one PID and hands their units on.
class pid_loader
{
public:
  pid_loader(mp4_process_context_t& context, uint32_t pid);
  virtual ~pid_loader();

  pid_loader(pid_loader const&) = delete;
  pid_loader& operator=(pid_loader const&) = delete;

  uint32_t get_pid() const { return pid_; }

  /// Adds a callback; units go to every callback in binding order.
  void bind(unit_callback_t callback) { callbacks_.push_back(std::move(callback)); }

  /// The payload [first, last) of one packet of the PID; `position` is the
  /// input offset of its first byte.
  void insert_payload(uint8_t const* first, uint8_t const* last, bool unit_start,
                      uint64_t position);

  /// The input has ended.
  virtual void on_end_of_stream() = 0;

protected:
  /// A PES header was read into pes_.
  virtual void on_start() = 0;
  /// Payload bytes of the current PES; `complete` on its last bytes.
  virtual void on_data(uint8_t const* first, uint8_t const* last, bool complete,
                       uint64_t position) = 0;

  /// Calls every callback with the unit, then empties `buckets`.
  void emit_sample(uint64_t dts, int32_t cto, buckets_t* buckets);

  bool trace() const;

  mp4_process_context_t& context_;
  uint32_t pid_;
  pes_t pes_;

private:
  void start_pes(uint8_t const*& first, uint8_t const* last, uint64_t& position);
  void unwrap_time();

  uint64_t unit_position_ = 0;
  uint64_t end_position_ = 0;
  bool started_ = false;
  uint32_t received_ = 0;
  uint32_t skipped_ = 0;
  uint64_t previous_dts_ = UINT64_MAX;
  uint64_t wrap_offset_ = 0;
  std::vector<unit_callback_t> callbacks_;
};

/// The loader for an elementary stream_type; null for a type without one.
std::unique_ptr<pid_loader> create_pid_loader(mp4_process_context_t& context,
                                              uint32_t stream_type, uint32_t pid);

/// The loader of conditional-access data units (CA system 0x4B13).
std::unique_ptr<pid_loader> create_ca_4b13_loader(mp4_process_context_t& context,
                                                  uint32_t pid);

} // namespace mpegts
} // namespace trov

#endif
