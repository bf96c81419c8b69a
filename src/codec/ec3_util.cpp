/*
 * Derives frame sizes, rates and speaker layouts of AC-3 and EC-3 streams from header codes and
 * from dac3 and dec3 payloads. Small tables indexed by the coded values do most of the work, and
 * both box views keep a pointer to the caller's bytes after checking the size. Unsupported or
 * reserved input either fails or gives 0, depending on the function, so callers must handle both.
 */
#include "codec/ec3_util.h"

#include "core/mp4_exception.h"

#include <iterator>

namespace trov {

namespace {

// Nominal bit rates (kbit/s) by bit_rate_code, i.e. frmsizecod / 2 (ATSC
// A/52 Table 5.18).
constexpr uint32_t ac3_bitrates[19] = {32,  40,  48,  56,  64,  80,  96,
                                       112, 128, 160, 192, 224, 256, 320,
                                       384, 448, 512, 576, 640};

// The last entry makes ac3_samplerate return 0 for fscod 3 instead of failing.
constexpr uint32_t ac3_samplerates[4] = {48000, 44100, 32000, 0};

// Full-bandwidth channels by acmod.
constexpr uint32_t ac3_channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// Dolby channel configuration by acmod: L C R Ls Rs in bits 15 to 11, Cs
// in bit 8 (1+1 dual mono counts as L R).
constexpr uint32_t ac3_channel_configurations[8] = {
  0xa000, 0x4000, 0xa000, 0xe000, 0xa100, 0xe100, 0xb800, 0xf800};
constexpr uint32_t ac3_channel_configuration_lfe = 0x0001;

// WAVEFORMATEXTENSIBLE speaker bits.
constexpr uint32_t speaker_front_left_right = 0x3;
constexpr uint32_t speaker_front_center = 0x4;
constexpr uint32_t speaker_low_frequency = 0x8;
constexpr uint32_t speaker_back_left_right = 0x30;
constexpr uint32_t speaker_front_left_right_of_center = 0xc0;
constexpr uint32_t speaker_back_center = 0x100;
constexpr uint32_t speaker_top_center = 0x800;
constexpr uint32_t speaker_top_front_center = 0x2000;
constexpr uint32_t speaker_top_front_left_right = 0x5000;

// Indexed by acmod. Unlike the Dolby configuration table above, acmod 0 names no speakers here.
constexpr uint32_t ec3_channel_masks[8] = {
  0,
  speaker_front_center,
  speaker_front_left_right,
  speaker_front_left_right | speaker_front_center,
  speaker_front_left_right | speaker_back_center,
  speaker_front_left_right | speaker_front_center | speaker_back_center,
  speaker_front_left_right | speaker_back_left_right,
  speaker_front_left_right | speaker_front_center | speaker_back_left_right};

// chan_loc bits of the dependent substreams (ETSI TS 102 366 Table F.6.1).
constexpr uint32_t chan_loc_lc_rc = 1u << 0;
constexpr uint32_t chan_loc_lrs_rrs = 1u << 1;
constexpr uint32_t chan_loc_cs = 1u << 2;
constexpr uint32_t chan_loc_ts = 1u << 3;
constexpr uint32_t chan_loc_lvh_rvh = 1u << 6;
constexpr uint32_t chan_loc_cvh = 1u << 7;

constexpr uint32_t samples_per_ec3_frame = 1536;

} // namespace

uint32_t ac3_get_framesize(uint32_t fscod, uint32_t frmsizecod)
{
  if(fscod > 2)
    TROV_ASSERT_CODE(TROV_415, !"reserved");
  // Two neighbouring codes share a bit rate, so 38 is the first frmsizecod without one.
  if(frmsizecod / 2 >= std::size(ac3_bitrates))
    return 0;
  uint32_t const kbps = ac3_bitrates[frmsizecod / 2];
  switch(fscod)
  {
  case 0:
    // A frame holds 1536 samples, 32 ms at 48 kHz, which makes 4 bytes per kbit/s: 384 kbit/s
    // gives 1536 bytes. At 32 kHz the 48 ms frame makes it 6.
    return 4 * kbps;
  case 2:
    return 6 * kbps;
  default:
    // 44.1 kHz: frames of odd frmsizecod carry one more 16-bit word.
    return 2 * (kbps * 320 / 147 + (frmsizecod & 1));
  }
}

uint32_t ac3_samplerate(uint32_t fscod)
{
  TROV_ASSERT(fscod < std::size(ac3_samplerates));
  return ac3_samplerates[fscod];
}

uint32_t ac3_channel_count(uint32_t acmod, uint32_t lfeon)
{
  TROV_ASSERT(acmod < std::size(ac3_channels));
  // lfeon is added as it is, so it must be 0 or 1.
  return ac3_channels[acmod] + lfeon;
}

dac3_t::dac3_t(uint8_t const* data, std::size_t size)
: data_(data)
{
  TROV_ASSERT_CODE(TROV_415, size == 3 && "Invalid dac3 box");
}

uint32_t dac3_t::get_bitrate() const
{
  uint32_t const code = get_bit_rate_code();
  // A code past the table gives 0 rather than an error; code 14 gives 384000 bit/s.
  return code < std::size(ac3_bitrates) ? ac3_bitrates[code] * 1000 : 0;
}

uint32_t dac3_t::get_channel_configuration() const
{
  uint32_t value = ac3_channel_configurations[get_acmod()];
  if(get_lfeon())
    value |= ac3_channel_configuration_lfe;
  return value;
}

uint32_t dac3_t::get_packet_size() const
{
  // At 44.1 kHz frames of one bit rate differ in size, and the bit rate code does not tell which
  // size applies, so no single value is returned.
  if(get_fscod() == 1)
    return 0;
  // Doubling turns the bit rate code into the even frmsizecod of its pair.
  return ac3_get_framesize(get_fscod(), 2 * get_bit_rate_code());
}

dec3_t::dec3_t(uint8_t const* data, std::size_t size)
: data_(data)
, size_(size)
{
  TROV_ASSERT_CODE(TROV_415, size >= 5 && "Invalid dec3 box");
  // Only a single independent substream is accepted, so the accessors need not deal with a list of
  // them.
  TROV_ASSERT_CODE(TROV_415, get_num_ind_sub() == 0 &&
                               "Multiple EC-3 substreams not supported");
  // A dependent substream needs a sixth byte, beyond the five checked above.
  TROV_ASSERT_CODE(TROV_415, (get_num_dep_sub() == 0 || size >= 6) &&
                               "Invalid dec3 box");
}

uint32_t dec3_t::get_chan_loc() const
{
  // Starts from the main channels; the dependent substream's locations are then added, and a
  // speaker already present is not changed by being set again.
  uint32_t mask = ec3_channel_masks[get_acmod()];
  if(get_lfeon())
    mask |= speaker_low_frequency;

  uint32_t const chan_loc = get_chan_loc_bits();
  if(chan_loc & chan_loc_lrs_rrs)
  {
    // Rear surrounds join: the main surround pair moves to the sides.
    mask |= (mask & speaker_back_left_right) << 5;
    // Must follow the shift, which may see only the main pair. For acmod 7 with LFE, 0x3f becomes
    // 0x63f: eight speakers.
    mask |= speaker_back_left_right;
  }
  if(chan_loc & chan_loc_lc_rc)
    mask |= speaker_front_left_right_of_center;
  if(chan_loc & chan_loc_cs)
    mask |= speaker_back_center;
  if(chan_loc & chan_loc_ts)
    mask |= speaker_top_center;
  if(chan_loc & chan_loc_lvh_rvh)
    mask |= speaker_top_front_left_right;
  if(chan_loc & chan_loc_cvh)
    mask |= speaker_top_front_center;
  return mask;
}

uint32_t dec3_t::get_packet_size() const
{
  uint32_t const rate = get_samplerate();
  // Guards the division below.
  if(rate == 0)
    return 0;
  // Counts whole 16-bit words first and then doubles, so the size is even. 192 kbit/s at 48000
  // gives 384 words, or 768 bytes.
  return (get_data_rate() * (1000 * samples_per_ec3_frame / 16) / rate) * 2;
}

uint32_t dec3_t::get_flag_ec3_extension_type_a() const
{
  std::size_t const offset = extension_offset();
  // The extension is optional; a payload that ends before it counts as having the flag clear.
  return offset < size_ ? data_[offset] & 1 : 0;
}

uint32_t dec3_t::get_complexity_index_type_a() const
{
  // Callers must test the flag first. It can sit in the payload's last byte, so the index byte
  // after it gets its own bounds check.
  TROV_ASSERT(get_flag_ec3_extension_type_a() != 0 &&
              "No complexity index in dec3 box without Atmos");
  std::size_t const offset = extension_offset() + 1;
  TROV_ASSERT_CODE(TROV_415, offset < size_ && "Invalid dec3 box");
  return data_[offset];
}

} // namespace trov
