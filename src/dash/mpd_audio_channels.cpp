/*
 * Describes the audio of a track for an MPD: the sampling rate, and a channel configuration in the
 * scheme that belongs to the codec. add_audio_channel_configuration picks a helper by the sample
 * entry's code, and the helper reads the codec's configuration bytes and appends descriptors to
 * the attributes passed in. Configurations too short for the AC-3, E-AC-3 and AAC helpers add no
 * descriptor, so the sampling rate may stand alone.
 */
#include "dash/mpd_audio_channels.h"

#include "codec/aac_util.h"
#include "codec/dtsx_util.h"
#include "codec/ec3_util.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <cstdio>
#include <string>
#include <vector>

namespace trov {

namespace {

char const dolby_channel_scheme[] =
  "tag:dolby.com,2014:dash:audio_channel_configuration:2011";
char const dts_channel_scheme[] =
  "tag:dts.com,2014:dash:audio_channel_configuration:2012";
char const dts_uhd_channel_scheme[] =
  "tag:dts.com,2018:uhd:audio_channel_configuration";
char const mpeg_channel_scheme[] =
  "urn:mpeg:dash:23003:3:audio_channel_configuration:2011";
char const ec3_extension_type_scheme[] =
  "tag:dolby.com,2018:dash:EC3_ExtensionType:2018";
char const ec3_complexity_index_scheme[] =
  "tag:dolby.com,2018:dash:EC3_ExtensionComplexityIndex:2018";

std::string upper_hex(uint32_t value, int digits)
{
  // The value is padded with zeros but not cut to `digits`. The callers ask for 4 or 8 digits, and
  // 32 bits never need more than 8, so the buffer suffices.
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

void add_descriptor(std::vector<mpd::descriptor_t>& list, char const* scheme,
                    std::string value)
{
  list.push_back(mpd::descriptor_t{scheme, std::move(value), {}});
}

// The speakers of the E-AC-3 channel mask (WAVEFORMATEXTENSIBLE order) in
// the bit positions of the Dolby channel configuration value.
uint32_t remap_chan_loc(uint32_t chan_loc)
{
  struct bit_map_t
  {
    uint32_t from_;
    uint32_t to_;
  };
  static constexpr bit_map_t map[] = {
    {1u << 0, 0x8000}, {1u << 1, 0x2000}, {1u << 2, 0x4000}, {1u << 3, 0x0001},
    {1u << 4, 0x1000}, {1u << 5, 0x0800}, {1u << 8, 0x0100}};
  // Mask bits without a row are dropped. Stereo, 0x3, becomes 0x8000 | 0x2000 = 0xA000; 5.1 with
  // the mask 0x3F becomes 0xF801.
  uint32_t value = 0;
  for(bit_map_t const& bit : map)
  {
    if(chan_loc & bit.from_)
      value |= bit.to_;
  }
  return value;
}

void add_ac3(mpd::common_attributes_t& common, std::vector<uint8_t> const& box)
{
  // A dac3 too short to read says nothing; a longer one is damaged and the
  // view refuses it.
  if(box.size() < 3)
    return;
  // The value is written as the view returns it, without the remapping that the E-AC-3 mask goes
  // through.
  dac3_t const dac3(box.data(), box.size());
  add_descriptor(common.audio_channel_configurations_, dolby_channel_scheme,
                 upper_hex(dac3.get_channel_configuration(), 4));
}

void add_ec3(mpd::common_attributes_t& common, std::vector<uint8_t> const& box)
{
  if(box.size() < 5)
    return;
  dec3_t const dec3(box.data(), box.size());
  add_descriptor(common.audio_channel_configurations_, dolby_channel_scheme,
                 upper_hex(remap_chan_loc(dec3.get_chan_loc()), 4));
  // Without the extension flag the channel configuration is all there is to say.
  if(dec3.get_flag_ec3_extension_type_a() == 0)
    return;
  add_descriptor(common.supplemental_properties_, ec3_extension_type_scheme,
                 "JOC");
  // The complexity index is the byte after the flag byte, when stored.
  std::size_t const flag_offset = dec3.get_num_dep_sub() != 0 ? 6 : 5;
  // Without dependent substreams the flag byte is at 5 and the index at 6, so 7 bytes are needed;
  // with them both move up by one and it takes 8. A shorter box still announces JOC, just without
  // the index.
  if(box.size() > flag_offset + 1)
    add_descriptor(common.supplemental_properties_, ec3_complexity_index_scheme,
                   std::to_string(dec3.get_complexity_index_type_a()));
}

void add_dtsx(mpd::common_attributes_t& common, std::vector<uint8_t> const& box)
{
  udts_i const udts(box.data(), box.size());
  // The mask is written over its full 32 bits, hence 8 digits where the Dolby value has 4.
  add_descriptor(common.audio_channel_configurations_, dts_uhd_channel_scheme,
                 upper_hex(udts.get_channel_mask(), 8));
}

void add_mp4a(mpd::common_attributes_t& common, std::vector<uint8_t> const& config)
{
  // Object type, frequency index and channel configuration take 5 + 4 + 4 = 13 bits in the plain
  // form, so one byte cannot hold them.
  if(config.size() < 2)
    return;
  audio_specific_config_t const asc = get_audio_specific_config(config);
  // This is the configuration number and not a count of channels: 2 is stereo, but 7 stands for
  // eight channels.
  add_descriptor(common.audio_channel_configurations_, mpeg_channel_scheme,
                 std::to_string(asc.channel_configuration_));
}

} // namespace

void add_audio_channel_configuration(mpd::common_attributes_t& common,
                                     trak_t const& trak)
{
  audio_sample_entry_t const& entry = get_audio_sample_entry(trak, 1);
  common.audio_sampling_rate_ = entry.get_samplerate();
  // A codec that matches no branch keeps the sampling rate set above and gets no channel
  // descriptor. The DTS branch takes the sample entry's channel count and does not read the codec
  // configuration.
  uint32_t const code = entry.get_original_fourcc();
  if(code == fourcc::ac_3)
    add_ac3(common, entry.codec_config_);
  else if(code == fourcc::ec_3)
    add_ec3(common, entry.codec_config_);
  else if(fourcc::is_dts(code))
    add_descriptor(common.audio_channel_configurations_, dts_channel_scheme,
                   std::to_string(entry.get_channel_count()));
  else if(code == fourcc::dtsx)
    add_dtsx(common, entry.codec_config_);
  else if(code == fourcc::mp4a)
    add_mp4a(common, entry.codec_config_);
}

} // namespace trov
