// Feeds arbitrary bytes to the audio configuration readers: the
// AudioSpecificConfig parser (and the writers that take its record), the
// ADTS header patcher, and the dac3, dec3, ddts and udts views. Bad input
// must fail with TROV_415 and nothing else; what parses must write back
// consistently.
#include "fuzz_util.h"

#include "codec/aac_util.h"
#include "codec/dts_util.h"
#include "codec/dtsx_util.h"
#include "codec/ec3_util.h"
#include "core/mp4_exception.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Runs `fn`; a failure other than bad input (TROV_415) is a finding.
template<typename Fn>
void bad_input_only(Fn fn)
{
  try
  {
    fn();
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_415)
      __builtin_trap();
  }
}

uint32_t adts_frame_length(uint8_t const* h)
{
  return (uint32_t(h[3] & 3) << 11) | (uint32_t(h[4]) << 3) | (h[5] >> 5);
}

void audio_specific_config(std::vector<uint8_t> const& bytes)
{
  trov::audio_specific_config_t const asc = trov::get_audio_specific_config(bytes);
  asc.get_audio_object_type();
  asc.get_samplerate();
  asc.get_channel_count();

  // Every parsed record can be written; where the writer can express all of
  // it (no explicit "absent" flags, no foreign extension, a core type that
  // the backward-compatible form can follow), it reads back equal.
  std::vector<uint8_t> const written = trov::write_audio_specific_config(asc);
  bool const expressible =
    asc.audio_object_type_ != 5 && asc.audio_object_type_ != 29 &&
    ((asc.sbr_present_flag_ == 1 && asc.ps_present_flag_ != 0) ||
     asc.extension_audio_object_type_ == 0);
  if(expressible && trov::get_audio_specific_config(written) != asc)
    __builtin_trap();

  uint8_t header[trov::adts_header_size];
  uint32_t const payload = static_cast<uint32_t>(bytes.size());
  bad_input_only([&] {
    trov::write_adts_header(header, asc, payload);
    if(adts_frame_length(header) != payload + 7)
      __builtin_trap();
  });
}

void adts_patch(std::vector<uint8_t> const& bytes)
{
  if(bytes.size() < trov::adts_header_size)
    return;
  uint8_t header[trov::adts_header_size];
  std::copy(bytes.begin(), bytes.begin() + trov::adts_header_size, header);
  uint32_t const payload = (uint32_t(bytes[0]) << 8 | bytes[1]) & 0x1fff;
  try
  {
    trov::set_adts_frame_length(header, payload);
  }
  catch(trov::exception const& e)
  {
    // Too long for ADTS: refused, and the header is left as it was.
    if(e.get_result() != TROV_415 || payload + 7 <= trov::adts_max_frame_length ||
       !std::equal(header, header + trov::adts_header_size, bytes.begin()))
      __builtin_trap();
    return;
  }
  uint8_t const length_bits[7] = {0, 0, 0, 0x03, 0xff, 0xe0, 0};
  for(std::size_t i = 0; i != trov::adts_header_size; ++i)
  {
    if((header[i] & ~length_bits[i]) != (bytes[i] & ~length_bits[i]))
      __builtin_trap();
  }
  if(adts_frame_length(header) != payload + 7)
    __builtin_trap();
}

void dac3(uint8_t const* data, std::size_t size)
{
  trov::dac3_t const view(data, size);
  view.get_bitrate();
  view.get_samplerate();
  view.get_channel_count();
  view.get_channel_configuration();
  view.get_packet_size();
}

void dec3(uint8_t const* data, std::size_t size)
{
  trov::dec3_t const view(data, size);
  view.get_data_rate();
  view.get_samplerate();
  view.get_channel_count();
  view.get_chan_loc();
  view.get_packet_size();
  if(view.get_flag_ec3_extension_type_a())
    view.get_complexity_index_type_a();
}

void ddts(uint8_t const* data, std::size_t size)
{
  trov::ddts_t const record{trov::ddts_i(data, size)};
  record.get_channel_layout();
  record.get_channel_count();
  record.get_samples_per_frame();
  record.get_flags();
  trov::dts::get_samplerate_index(record.sampling_frequency_);
}

void udts(uint8_t const* data, std::size_t size)
{
  trov::udts_i const view(data, size);
  trov::udts_t const record(view);
  record.get_samplerate();
  record.get_max_bitrate();
  if(record.presentation_id_tags_.size() != view.get_num_presentations_code() + 1)
    __builtin_trap();
  trov::get_channel_count(record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  // An exact-size copy, so that a read past the end is caught.
  std::vector<uint8_t> const bytes(data, data + size);

  bad_input_only([&] { audio_specific_config(bytes); });
  adts_patch(bytes);
  bad_input_only([&] { dac3(bytes.data(), bytes.size()); });
  bad_input_only([&] { dec3(bytes.data(), bytes.size()); });
  bad_input_only([&] { ddts(bytes.data(), bytes.size()); });
  bad_input_only([&] { udts(bytes.data(), bytes.size()); });
  return 0;
}
