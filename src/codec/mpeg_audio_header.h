#ifndef QUILLON_CODEC_MPEG_AUDIO_HEADER_H
#define QUILLON_CODEC_MPEG_AUDIO_HEADER_H

// The 32-bit frame header of MPEG-1, MPEG-2 and MPEG-2.5 audio (Layers I,
// II and III) and the frame sizes and durations it implies.

#include <cstdint>

namespace trov {

/// Bytes of the header that starts every frame.
constexpr uint32_t mpeg_audio_header_size = 4;

/// A frame header read as one big-endian word.
struct mpeg_audio_header_t
{
  explicit mpeg_audio_header_t(uint8_t const* p)
    : data_(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
  {
  }

  /// 0x7ff in a frame header.
  uint32_t get_syncword() const { return data_ >> 21; }
  /// 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1.
  uint32_t get_id() const { return (data_ >> 19) & 3; }
  /// 0 reserved, 1 Layer III, 2 Layer II, 3 Layer I.
  uint32_t get_layer() const { return (data_ >> 17) & 3; }
  uint32_t get_bitrate_index() const { return (data_ >> 12) & 15; }
  /// 3 is reserved.
  uint32_t get_samplerate_index() const { return (data_ >> 10) & 3; }
  uint32_t get_padding() const { return (data_ >> 9) & 1; }
  /// 3 is single channel.
  uint32_t get_channel_mode() const { return (data_ >> 6) & 3; }

  bool is_layer1() const { return get_layer() == 3; }

  uint32_t data_;
};

/// The sampling rate in Hz; 0 for the reserved index or version.
uint32_t get_mpeg_audio_samplerate(mpeg_audio_header_t const& header);

/// The bit rate in bit/s of the version's table (MPEG-1 per layer; MPEG-2
/// and 2.5 one column for Layer I, one for Layers II and III); 0 for the
/// free format index and the reserved values.
uint32_t get_mpeg_audio_bitrate(mpeg_audio_header_t const& header);

/// The frame size in bytes, header included; 0 when the rate or bit rate
/// is 0. Layer III of MPEG-2 and 2.5 is sized as Layer II.
uint32_t get_mpeg_audio_frame_size(mpeg_audio_header_t const& header);

/// The frame duration in 90 kHz ticks: 384 or 1152 samples at the rate
/// (rounded down); 0 when the rate is 0.
uint32_t get_mpeg_audio_frame_ticks(mpeg_audio_header_t const& header);

} // namespace trov

#endif
