#ifndef QUILLON_CODEC_DTS_UTIL_H
#define QUILLON_CODEC_DTS_UTIL_H

// The DTS configuration box (ddts, ETSI TS 102 114 Annex E): a checked view
// of its payload, the record read from it, and what follows from it
// (channel layout and count, samples per frame, the TS sample-rate code).

#include <cstddef>
#include <cstdint>

namespace trov {

/// DTS ChannelLayout bits that stand for a pair of speakers (L/R, Ls/Rs,
/// Lh/Rh, Lsr/Rsr, Lc/Rc, Lw/Rw, Lss/Rss, Lhs/Rhs, Lhr/Rhr).
constexpr uint32_t dts_channel_layout_pairs = 0xae66;
/// DTS ChannelLayout bits that stand for one speaker (C, LFE, Cs, Ch, Oh,
/// LFE2, Chr).
constexpr uint32_t dts_channel_layout_singles = 0x5199;
/// The LFE bit of a DTS ChannelLayout.
constexpr uint32_t dts_channel_layout_lfe = 0x8;

/// Size of the fixed part of a ddts payload.
constexpr std::size_t ddts_min_size = 20;

/// Non-owning view of a ddts payload.
class ddts_i
{
public:
  /// Checks the size: under 20 bytes fails with TROV_415 "Invalid ddts box".
  ddts_i(uint8_t const* data, std::size_t size);

  uint32_t get_sampling_frequency() const;
  uint32_t get_max_bitrate() const;
  uint32_t get_avg_bitrate() const;
  uint32_t get_pcm_sample_depth() const { return data_[12]; }
  uint32_t get_frame_duration_code() const { return data_[13] >> 6; }
  uint32_t get_stream_construction() const { return (data_[13] >> 1) & 0x1f; }
  uint32_t get_core_lfe_present() const { return data_[13] & 1; }
  uint32_t get_core_layout() const { return data_[14] >> 2; }
  uint32_t get_core_size() const
  {
    return ((data_[14] & 3u) << 12) | (uint32_t(data_[15]) << 4) | (data_[16] >> 4);
  }
  uint32_t get_stereo_downmix() const { return (data_[16] >> 3) & 1; }
  uint32_t get_representation_type() const { return data_[16] & 7; }
  uint32_t get_channel_layout() const
  {
    return (uint32_t(data_[17]) << 8) | data_[18];
  }
  uint32_t get_multi_asset_flag() const { return data_[19] >> 7; }
  uint32_t get_lbr_duration_mod() const { return (data_[19] >> 6) & 1; }
  uint32_t get_reserved_box_present() const { return (data_[19] >> 5) & 1; }

private:
  uint8_t const* data_;
};

/// The fields of a ddts payload.
struct ddts_t
{
  explicit ddts_t(ddts_i const& view);

  /// ChannelLayout; when it is 0 but a core is present, the layout of the
  /// core (CoreLayout and CoreLFEPresent).
  uint32_t get_channel_layout() const;

  /// Speakers of get_channel_layout(): two for each pair bit, one for each
  /// single bit.
  uint32_t get_channel_count() const;

  /// Samples per frame by FrameDuration: 512, 1024, 2048 or 4096.
  uint32_t get_samples_per_frame() const;

  /// MultiAssetFlag, LBRDurationMod and ReservedBoxPresent in their
  /// positions of payload byte 19 (bits 7, 6 and 5).
  uint32_t get_flags() const;

  uint32_t sampling_frequency_;
  uint32_t max_bitrate_;
  uint32_t avg_bitrate_;
  uint8_t pcm_sample_depth_;
  uint8_t frame_duration_code_;
  uint8_t stream_construction_;
  uint8_t core_lfe_present_;
  uint8_t core_layout_;
  uint16_t core_size_;
  uint8_t stereo_downmix_;
  uint8_t representation_type_;
  uint16_t channel_layout_;
  uint8_t multi_asset_flag_;
  uint8_t lbr_duration_mod_;
  uint8_t reserved_box_present_;
};

namespace dts {

/// The DTS sample-rate code (0 to 15) of a rate; a rate without a code
/// fails with TROV_415 ("Invalid DTS samplerate").
uint32_t get_samplerate_index(uint32_t rate);

} // namespace dts

} // namespace trov

#endif
