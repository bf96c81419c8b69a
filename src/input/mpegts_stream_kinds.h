#ifndef QUILLON_INPUT_MPEGTS_STREAM_KINDS_H
#define QUILLON_INPUT_MPEGTS_STREAM_KINDS_H

// The stream builders by codec family, for create_mp4_stream.

#include "input/mpegts_stream.h"

namespace trov {
namespace mpegts {

std::shared_ptr<mp4_stream_t> create_aac_stream(sample_t const& sample,
                                                mp4_sample_callback_t callback);
std::shared_ptr<mp4_stream_t> create_mpg_stream(sample_t const& sample,
                                                mp4_sample_callback_t callback);
std::shared_ptr<mp4_stream_t> create_avc_stream(sample_t const& sample,
                                                mp4_sample_callback_t callback);
std::shared_ptr<mp4_stream_t> create_mp2_stream(sample_t const& sample,
                                                mp4_sample_callback_t callback);

/// The whole unit of a stream is one sample: AC-3, E-AC-3, timed ID3.
std::shared_ptr<mp4_stream_t> create_whole_unit_stream(
  uint32_t handler_type, uint32_t fourcc, char const* name,
  sample_t const& sample, mp4_sample_callback_t callback);

std::shared_ptr<mp4_stream_t> create_scte35_stream(sample_t const& sample,
                                                   mp4_sample_callback_t callback);

/// Fails with TROV_415 "dts != NOPTS_VALUE" in `where` when a unit came
/// without a timestamp.
void require_dts(uint64_t dts, char const* where);

/// The bytes of a unit as one contiguous range (null for an empty list).
uint8_t const* flatten_unit(buckets_t* buckets, uint64_t& size);

} // namespace mpegts
} // namespace trov

#endif
