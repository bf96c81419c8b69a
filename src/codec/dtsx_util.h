#ifndef QUILLON_CODEC_DTSX_UTIL_H
#define QUILLON_CODEC_DTSX_UTIL_H

// The DTS-UHD configuration box (udts, ETSI TS 103 491 Annex B): a checked
// view of its payload and the record read from it, with the sample rate,
// maximum bit rate and channel count that follow.

#include "core/mp4_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trov {

/// Size of the fixed part of a udts payload.
constexpr std::size_t udts_min_size = 8;

/// Non-owning view of a udts payload. Every accessor reads inside the
/// payload only; what lies beyond fails with TROV_415.
class udts_i
{
public:
  /// Checks the size: under 8 bytes fails with TROV_415 "Invalid udts box".
  udts_i(uint8_t const* data, std::size_t size);

  uint32_t get_decoder_profile_code() const { return data_[0] >> 2; }
  uint32_t get_frame_duration_code() const { return data_[0] & 3; }
  uint32_t get_max_payload_code() const { return data_[1] >> 5; }
  uint32_t get_num_presentations_code() const { return data_[1] & 0x1f; }
  uint32_t get_channel_mask() const;
  uint32_t get_base_sampling_frequency_code() const { return data_[6] >> 7; }
  uint32_t get_sample_rate_mod() const { return (data_[6] >> 5) & 3; }
  uint32_t get_representation_type() const { return (data_[6] >> 2) & 7; }
  uint32_t get_stream_index() const
  {
    return ((data_[6] & 3u) << 1) | (data_[7] >> 7);
  }
  uint32_t get_expansion_box_present() const { return (data_[7] >> 6) & 1; }

  /// The largest frame payload in bytes: 2048 << MaxPayloadCode. Code 7
  /// (reserved) fails with TROV_415.
  uint32_t get_max_payload() const;

  /// The IDTagPresent bits, one per presentation, the first presentation in
  /// the most significant position.
  uint32_t get_id_tag_present() const;

  /// The stored presentation ID tags in order (16 bytes each, big-endian).
  std::vector<uint128_t> get_presentation_id_tags() const;

  /// The expansion box: the bytes after the tags. Asking while
  /// ExpansionBoxPresent is clear is a caller error (TROV_500); an expansion
  /// box that would start at or after the end fails with TROV_415.
  std::vector<uint8_t> get_dts_expansion_box() const;

private:
  // Byte offset of the first tag: after the IDTagPresent bits, aligned.
  std::size_t tags_offset() const
  {
    return (get_num_presentations_code() + 66) / 8;
  }

  uint8_t const* data_;
  std::size_t size_;
};

/// The fields of a udts payload.
struct udts_t
{
  explicit udts_t(udts_i const& view);

  /// base_sample_rate_ << sample_rate_mod_.
  uint32_t get_samplerate() const;

  /// The maximum bit rate in bit/s: max_payload_ bytes per frame of
  /// frame_duration_ samples at the base rate.
  uint32_t get_max_bitrate() const;

  uint32_t decoder_profile_;
  uint32_t frame_duration_;
  uint32_t max_payload_;
  uint32_t channel_mask_;
  uint32_t base_sample_rate_;
  uint8_t sample_rate_mod_;
  uint8_t representation_type_;
  uint8_t stream_index_;
  /// One entry per presentation; a tag for those whose IDTagPresent is set.
  std::vector<optional<uint128_t>> presentation_id_tags_;
  optional<std::vector<uint8_t>> expansion_box_;
};

/// The channel count by representation type: the set bits of the channel
/// mask for 0 to 2 (channel-based), 2 for 3 (matrix stereo, mask 0x6) and
/// 4 (binaural, mask 0). Anything else fails with TROV_415.
uint32_t get_channel_count(udts_t const& udts);

} // namespace trov

#endif
