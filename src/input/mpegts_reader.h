#ifndef QUILLON_INPUT_MPEGTS_READER_H
#define QUILLON_INPUT_MPEGTS_READER_H

// The MPEG-TS demultiplexer: reads a transport stream in 188-byte packets,
// takes its one program from the PAT and the first PMT, and builds a track
// with fragment samples for every elementary stream it accepts.

#include "core/mp4_exception.h"
#include "core/mp4_process_context.h"
#include "input/mpegts_stream.h"
#include "io/output_buckets.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace trov {

/// Decides whether a newly found elementary stream is kept.
using mpegts_on_stream_t = std::function<bool(mp4_stream_t* stream)>;

class mpegts_reader
{
public:
  mpegts_reader(mp4_process_context_t& context, mpegts_on_stream_t on_stream);
  ~mpegts_reader();

  mpegts_reader(mpegts_reader const&) = delete;
  mpegts_reader& operator=(mpegts_reader const&) = delete;

  /// Consumes `buckets`, a whole number of packets; later calls continue
  /// the same stream. Damaged packets, tables and units fail with TROV_415.
  void insert(unique_buckets_ptr buckets);

  /// The input has ended: the loaders flush their last units.
  void end_of_stream();

  /// The accepted streams in PMT order; complete after end_of_stream.
  std::vector<std::shared_ptr<mp4_stream_t>> const& get_streams() const;

  struct impl;

private:
  std::unique_ptr<impl> impl_;
};

/// Finds where the PAT and the first PMT packet lie in a transport stream.
class mpegts_psi_scanner
{
public:
  /// Called with (offset of the last PAT packet, size up to the end of the
  /// PMT packet); TROV_STOP ends the scan, another non-zero code is thrown.
  using callback_t = std::function<trov_result(uint64_t offset, uint32_t size)>;

  explicit mpegts_psi_scanner(callback_t callback);

  /// Consumes `buckets` until the callback stops the scan or the data ends.
  void insert(unique_buckets_ptr buckets);

private:
  callback_t callback_;
  uint64_t byte_count_ = 0;
  uint16_t pmt_pid_ = 0;
  uint64_t pat_offset_ = 0;
};

} // namespace trov

#endif
