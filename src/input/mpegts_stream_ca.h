#ifndef QUILLON_INPUT_MPEGTS_STREAM_CA_H
#define QUILLON_INPUT_MPEGTS_STREAM_CA_H

// The conditional-access data of CA system 0x4B13: a unit per stream that
// protects its entry with cenc and lists the CENC record of each following
// sample.

#include "input/mpegts_stream.h"
#include "mp4/mp4_records_protection.h"

#include <cstdint>
#include <vector>

namespace trov {
namespace mpegts {

struct ca_4b13_records_t
{
  /// Whether a unit has been taken: the stream's samples are protected.
  bool active() const { return ca_system_id_ == ca_system_4b13; }

  /// Takes one CA data unit: another CA system fails with
  /// TROV_NOT_IMPLEMENTED, a unit for another PID is ignored, a unit shorter
  /// than its header and records fails with TROV_415.
  void on_ca_data(mp4_stream_t& stream, uint32_t ca_system_id, buckets_t* buckets);

  /// The record of the next sample ("sample count mismatch" past the last).
  senc_t::sample_t next_record(mp4_stream_t const& stream);

  /// Writes `record` as the auxiliary information of `sample`; its
  /// subsamples, when it has any, must add up to the sample's size, else
  /// TROV_415 "Subsamples do not cover the sample".
  void write_aux(mp4_stream_t& stream, sample_t& sample,
                 senc_t::sample_t const& record) const;

  uint32_t ca_system_id_ = 0;
  uint32_t sample_index_ = 0;
  uint32_t senc_flags_ = 0;
  /// One record (IV, subsample count, subsamples) per sample.
  std::vector<std::vector<uint8_t>> samples_;
};

} // namespace mpegts
} // namespace trov

#endif
