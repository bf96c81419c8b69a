#ifndef QUILLON_CODEC_EC3_UTIL_H
#define QUILLON_CODEC_EC3_UTIL_H

// Views of the AC-3 and E-AC-3 configuration boxes (dac3, dec3) of ETSI
// TS 102 366 Annex F: they check the payload size once and then answer bit
// rate, sample rate, channels, channel layout and packet size.

#include <cstddef>
#include <cstdint>

namespace trov {

/// The frame size in bytes of an AC-3 frame (ATSC A/52 Table 5.18) of
/// sample-rate code `fscod` and frame-size code `frmsizecod`. fscod 3
/// (reserved) fails with TROV_415; a frmsizecod above 37 (reserved) gives 0.
uint32_t ac3_get_framesize(uint32_t fscod, uint32_t frmsizecod);

/// The sample rate of sample-rate code `fscod` (0 to 3); 0 for fscod 3,
/// which gives no rate (reserved in dac3, reduced rates in dec3).
uint32_t ac3_samplerate(uint32_t fscod);

/// The full-bandwidth channels of audio coding mode `acmod` (0 to 7), plus
/// one when `lfeon` announces the LFE channel.
uint32_t ac3_channel_count(uint32_t acmod, uint32_t lfeon);

/// Non-owning view of a 3-byte dac3 payload.
class dac3_t
{
public:
  /// Checks the size: anything but 3 bytes fails with TROV_415
  /// "Invalid dac3 box".
  dac3_t(uint8_t const* data, std::size_t size);

  uint32_t get_fscod() const { return data_[0] >> 6; }
  uint32_t get_bsid() const { return (data_[0] >> 1) & 0x1f; }
  uint32_t get_bsmod() const { return ((data_[0] & 1) << 2) | (data_[1] >> 6); }
  uint32_t get_acmod() const { return (data_[1] >> 3) & 7; }
  uint32_t get_lfeon() const { return (data_[1] >> 2) & 1; }
  uint32_t get_bit_rate_code() const
  {
    return ((data_[1] & 3) << 3) | (data_[2] >> 5);
  }

  /// The nominal bit rate in bit/s; 0 for a reserved bit_rate_code (19 to
  /// 31), whose rate is unknown.
  uint32_t get_bitrate() const;

  /// The sample rate by fscod; 0 for fscod 3 (reserved).
  uint32_t get_samplerate() const { return ac3_samplerate(get_fscod()); }

  /// Full-bandwidth channels by acmod, plus one for the LFE channel.
  uint32_t get_channel_count() const { return ac3_channel_count(get_acmod(), get_lfeon()); }

  /// The 16-bit value of the "tag:dolby.com,2014:dash:audio_channel_
  /// configuration:2011" scheme (bit 15 L, 14 C, 13 R, 12 Ls, 11 Rs, 8 Cs,
  /// 0 LFE).
  uint32_t get_channel_configuration() const;

  /// The size of every frame in bytes; 0 when frames vary in size (44.1 kHz)
  /// or the bit_rate_code is reserved. fscod 3 fails with TROV_415.
  uint32_t get_packet_size() const;

private:
  uint8_t const* data_;
};

/// Non-owning view of a dec3 payload with one independent substream.
class dec3_t
{
public:
  /// Checks, in this order: at least 5 bytes ("Invalid dec3 box"), one
  /// independent substream ("Multiple EC-3 substreams not supported"), and 6
  /// bytes when dependent substreams are announced ("Invalid dec3 box"); all
  /// fail with TROV_415.
  dec3_t(uint8_t const* data, std::size_t size);

  /// data_rate in kbit/s.
  uint32_t get_data_rate() const { return (uint32_t(data_[0]) << 5) | (data_[1] >> 3); }
  /// The number of independent substreams minus one.
  uint32_t get_num_ind_sub() const { return data_[1] & 7; }
  uint32_t get_fscod() const { return data_[2] >> 6; }
  uint32_t get_bsid() const { return (data_[2] >> 1) & 0x1f; }
  uint32_t get_asvc() const { return (data_[3] >> 7) & 1; }
  uint32_t get_bsmod() const { return (data_[3] >> 4) & 7; }
  uint32_t get_acmod() const { return (data_[3] >> 1) & 7; }
  uint32_t get_lfeon() const { return data_[3] & 1; }
  uint32_t get_num_dep_sub() const { return (data_[4] >> 1) & 0xf; }
  /// The 9 chan_loc bits of the dependent substreams (0 without them).
  uint32_t get_chan_loc_bits() const
  {
    return get_num_dep_sub() != 0 ? ((data_[4] & 1u) << 8) | data_[5] : 0;
  }

  /// The sample rate by fscod; 0 for fscod 3 (reduced rates, signalled only
  /// in the stream).
  uint32_t get_samplerate() const { return ac3_samplerate(get_fscod()); }

  /// Channels of the independent substream (acmod plus LFE); dependent
  /// substreams are not counted.
  uint32_t get_channel_count() const { return ac3_channel_count(get_acmod(), get_lfeon()); }

  /// The channel mask (WAVEFORMATEXTENSIBLE speaker bits) of the independent
  /// substream, with the speakers that its dependent substreams add.
  uint32_t get_chan_loc() const;

  /// The bytes of one 1536-sample frame at the declared data rate; 0 when
  /// the sample rate is unknown (fscod 3).
  uint32_t get_packet_size() const;

  /// flag_ec3_extension_type_a (Atmos); 0 when the payload ends before it.
  uint32_t get_flag_ec3_extension_type_a() const;

  /// complexity_index_type_a. Asking without the flag is a caller error
  /// (TROV_500); a payload that ends before the index fails with TROV_415
  /// "Invalid dec3 box".
  uint32_t get_complexity_index_type_a() const;

private:
  // Offset of the byte that holds flag_ec3_extension_type_a.
  std::size_t extension_offset() const { return get_num_dep_sub() != 0 ? 6 : 5; }

  uint8_t const* data_;
  std::size_t size_;
};

} // namespace trov

#endif
