#ifndef QUILLON_CODEC_AAC_UTIL_H
#define QUILLON_CODEC_AAC_UTIL_H

// MPEG-4 audio configuration (the AudioSpecificConfig of ISO/IEC 14496-3)
// and the 7-byte ADTS headers that carry AAC frames in transport streams and
// packed audio.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trov {

/// Size of an ADTS header without CRC.
constexpr std::size_t adts_header_size = 7;

/// Largest aac_frame_length of an ADTS header (13 bits): header and payload.
constexpr uint32_t adts_max_frame_length = 0x1fff;

/// The fields of an ADTS header that frame a stream; `p` points at
/// adts_header_size readable bytes.
struct adts_header_i
{
  explicit adts_header_i(uint8_t const* p) : p_(p) {}

  uint32_t get_syncword() const { return uint32_t(p_[0]) << 4 | p_[1] >> 4; }
  uint32_t get_protection_absent() const { return p_[1] & 1; }
  uint32_t get_sampling_frequency_index() const { return (p_[2] >> 2) & 15; }
  /// Header (7 or 9 bytes) and payload.
  uint32_t get_aac_frame_length() const
  {
    return (uint32_t(p_[3] & 3) << 11) | uint32_t(p_[4]) << 3 | p_[5] >> 5;
  }
  /// 7, or 9 with the CRC.
  uint32_t get_header_size() const { return get_protection_absent() ? 7 : 9; }

  uint8_t const* p_;
};

/// A parsed AudioSpecificConfig. For SBR and PS (HE-AAC v1 and v2) the
/// object type held is the core coder's (2, AAC LC); the extension fields
/// say whether and at which rate the SBR tool runs.
struct audio_specific_config_t
{
  /// An empty record: all values 0, both flags -1 (not signalled).
  audio_specific_config_t();

  /// The record of a configuration that comes without bytes. Object types
  /// 5 (SBR) and 29 (SBR and PS) are stored as core type 2 with SBR at
  /// twice `sample_rate`: the rate given is the core rate.
  audio_specific_config_t(uint32_t object_type, uint32_t sample_rate,
                          uint32_t channel_configuration);

  /// The effective object type: 29 for AAC LC with PS, 5 for AAC LC with
  /// SBR, else the stored type.
  uint32_t get_audio_object_type() const;

  /// The output sample rate: the SBR rate when SBR is present, else the
  /// core rate.
  uint32_t get_samplerate() const;

  /// The number of channels of the channel configuration (0 for 0 and for
  /// the reserved configurations 8 to 15).
  uint32_t get_channel_count() const;

  uint32_t audio_object_type_;
  uint32_t sampling_frequency_index_;
  uint32_t sampling_frequency_;
  uint32_t channel_configuration_;
  int32_t sbr_present_flag_;
  int32_t ps_present_flag_;
  uint32_t extension_audio_object_type_;
  uint32_t extension_sampling_frequency_index_;
  uint32_t extension_sampling_frequency_;
};

bool operator==(audio_specific_config_t const& a,
                audio_specific_config_t const& b);
bool operator!=(audio_specific_config_t const& a,
                audio_specific_config_t const& b);

/// The rate of a sampling-frequency index: 0 for the reserved indices 13
/// and 14 and for 15 (explicit rate) and above.
uint32_t aac_sampling_frequency(uint32_t index);

/// The sampling-frequency index of a rate; 15 when the table lacks it.
uint32_t aac_sampling_frequency_index(uint32_t rate);

/// Parses AudioSpecificConfig bytes. Empty bytes fail with TROV_415
/// "Missing AudioSpecificConfig"; bytes that end inside a field fail with
/// TROV_415 "Error parsing bitstream".
audio_specific_config_t get_audio_specific_config(std::vector<uint8_t> const& data);

/// The AudioSpecificConfig bytes of a record; SBR and PS are always written
/// in the backward-compatible form (core first, extension after). A rate or
/// channel configuration that does not fit its field fails with TROV_415.
std::vector<uint8_t> write_audio_specific_config(audio_specific_config_t const& asc);

/// Writes the 7-byte ADTS header (MPEG-4, no CRC, one raw data block) of an
/// AAC frame of `payload_size` bytes into `header` (exactly
/// adts_header_size bytes). A configuration ADTS cannot carry (object type
/// other than 1 to 4, explicit sample rate, channel configuration above 7)
/// or a frame longer than adts_max_frame_length fails with TROV_415.
void write_adts_header(uint8_t* header, audio_specific_config_t const& asc,
                       uint32_t payload_size);

/// The 2-byte AudioSpecificConfig of the AAC frames behind an ADTS header
/// (`size` bytes from `header`): object type (ADTS profile + 1), sampling
/// frequency index and channel configuration, then three zero flags. Fewer
/// than 4 bytes, a missing syncword or a reserved sampling frequency index
/// fail with TROV_415.
std::vector<uint8_t> audio_specific_config_from_adts(uint8_t const* header, std::size_t size);

/// Rewrites only the 13-bit aac_frame_length of an existing ADTS header to
/// `payload_size` + 7. A frame longer than adts_max_frame_length fails with
/// TROV_415 and leaves the header as it was.
void set_adts_frame_length(uint8_t* header, uint32_t payload_size);

} // namespace trov

#endif
