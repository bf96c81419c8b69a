/*
 * Derives sampling rate, bit rate, frame size and duration from the fields of an MPEG audio frame
 * header. The size needs both rates and the duration needs the sampling rate; a zero from either
 * lookup is passed on as zero, which keeps the divisions defined. The arithmetic is integer and
 * rounds down.
 */
#include "codec/mpeg_audio_header.h"

namespace trov {

namespace {

// kbit/s by bitrate_index 1 to 14 (index 0 is the free format, 15 reserved).
constexpr uint16_t mpeg1_layer1[15] = {0, 32, 64, 96, 128, 160, 192, 224,
                                       256, 288, 320, 352, 384, 416, 448};
constexpr uint16_t mpeg1_layer2[15] = {0, 32, 48, 56, 64, 80, 96, 112,
                                       128, 160, 192, 224, 256, 320, 384};
constexpr uint16_t mpeg1_layer3[15] = {0, 32, 40, 48, 56, 64, 80, 96,
                                       112, 128, 160, 192, 224, 256, 320};
constexpr uint16_t mpeg2_layer1[15] = {0, 32, 48, 56, 64, 80, 96, 112,
                                       128, 144, 160, 176, 192, 224, 256};
constexpr uint16_t mpeg2_layer23[15] = {0, 8, 16, 24, 32, 40, 48, 56,
                                        64, 80, 96, 112, 128, 144, 160};

uint16_t const* bitrate_table(uint32_t id, uint32_t layer)
{
  // The caller rules out id 1 and layer 0 first, as they would fall into the last choice of a
  // branch.
  if(id == 3)
    return layer == 3 ? mpeg1_layer1 : layer == 2 ? mpeg1_layer2 : mpeg1_layer3;
  return layer == 3 ? mpeg2_layer1 : mpeg2_layer23;
}

} // namespace

uint32_t get_mpeg_audio_samplerate(mpeg_audio_header_t const& header)
{
  static constexpr uint32_t rates[4][3] = {{11025, 12000, 8000},
                                           {0, 0, 0},
                                           {22050, 24000, 16000},
                                           {44100, 48000, 32000}};
  uint32_t const index = header.get_samplerate_index();
  // The index is tested before the lookup because a row has three entries; the reserved id 1 finds
  // a row of zeros.
  return index < 3 ? rates[header.get_id()][index] : 0;
}

uint32_t get_mpeg_audio_bitrate(mpeg_audio_header_t const& header)
{
  uint32_t const index = header.get_bitrate_index();
  // The tables end at index 14, so 15 must not reach them.
  if(index == 15 || header.get_id() == 1 || header.get_layer() == 0)
    return 0;
  return bitrate_table(header.get_id(), header.get_layer())[index] * 1000u;
}

uint32_t get_mpeg_audio_frame_size(mpeg_audio_header_t const& header)
{
  uint32_t const rate = get_mpeg_audio_samplerate(header);
  uint32_t const bitrate = get_mpeg_audio_bitrate(header);
  if(rate == 0 || bitrate == 0)
    return 0;
  if(header.is_layer1())
    return (12 * bitrate / rate + header.get_padding()) * 4;
  // 128 kbit/s at 44100 Hz gives 417 bytes, or 418 with padding.
  return 144 * bitrate / rate + header.get_padding();
}

uint32_t get_mpeg_audio_frame_ticks(mpeg_audio_header_t const& header)
{
  uint32_t const rate = get_mpeg_audio_samplerate(header);
  if(rate == 0)
    return 0;
  // The constants are 384 and 1152 times 90000; 1152 samples at 44100 Hz last 2351 ticks.
  return (header.is_layer1() ? 34560000u : 103680000u) / rate;
}

} // namespace trov
