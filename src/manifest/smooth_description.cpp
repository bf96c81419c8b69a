/*
 * Derives the codec labels of Smooth Streaming and server manifests from one sample entry,
 * starting from its original code. Where that code covers several codecs, as for AAC and WMA, the
 * codec configuration decides, through two small readers that yield 0 when the data is too short.
 * The FourCC lookup falls back to the unchanged code, the tag lookup to 0 and the private data to
 * an empty vector. No state is kept, so the calls are independent.
 */
#include "manifest/smooth_description.h"

#include "codec/aac_util.h"
#include "codec/avc_util.h"
#include "codec/vpc_util.h"
#include "core/mp4_read.h"
#include "mp4/mp4_sample_entry_codes.h"

namespace trov {

namespace {

constexpr uint32_t wave_format_mpeg = 85;
constexpr uint32_t wave_format_aac = 255;
constexpr uint32_t wave_format_ac3 = 146;
constexpr uint32_t wave_format_extensible = 65534;
constexpr uint32_t wave_format_wma2 = 353;
constexpr uint32_t wave_format_wmap = 354;

// The format tag of a 'wma ' entry's WAVEFORMATEX (first 16-bit
// little-endian word); 0 when the data is too short to be one.
uint32_t wma_format_tag(sample_entry_t const& entry)
{
  std::vector<uint8_t> const& data = entry.codec_config_;
  if(data.size() <= 17)
    return 0;
  // Low byte first: the bytes 0x61 0x01 give 0x0161 = 353, which is wave_format_wma2.
  return data[0] | uint32_t(data[1]) << 8;
}

// The effective object type of an AAC entry; 0 without a configuration of
// at least two bytes.
uint32_t aac_object_type(sample_entry_t const& entry)
{
  // The 0 matches no AAC type, so the callers then keep mp4a as the FourCC and use tag 85.
  if(entry.codec_config_.size() < 2)
    return 0;
  return get_audio_specific_config(entry.codec_config_).get_audio_object_type();
}

} // namespace

uint32_t get_smooth_fourcc(sample_entry_t const& entry)
{
  uint32_t const code = entry.get_original_fourcc();
  if(code == fourcc::avc1)
    return make_fourcc("AVC1");
  if(code == make_fourcc("dfxp"))
    return make_fourcc("TTML");
  if(code == fourcc::ec_3)
    return make_fourcc("EC-3");
  if(code == make_fourcc("jpeg"))
    return make_fourcc("JPEG");
  if(code == make_fourcc("png "))
    return make_fourcc("PNG ");
  if(code == fourcc::vc_1)
    return make_fourcc("WVC1");
  if(code == fourcc::wma)
  {
    uint32_t const tag = wma_format_tag(entry);
    if(tag == wave_format_wma2)
      return make_fourcc("WMA2");
    if(tag == wave_format_wmap)
      return make_fourcc("WMAP");
    return code;
  }
  if(code == fourcc::mp4a)
  {
    // The effective type already tells SBR (5) and PS (29) from plain LC.
    switch(aac_object_type(entry))
    {
    case 1:
      return make_fourcc("AAC ");
    case 2:
      return make_fourcc("AACL");
    case 5:
      return make_fourcc("AACH");
    case 29:
      return make_fourcc("AACP");
    default:
      return code;
    }
  }
  return code;
}

uint32_t get_audio_tag(sample_entry_t const& entry)
{
  uint32_t const code = entry.get_original_fourcc();
  if(code == fourcc::mp4a)
  {
    uint32_t const type = aac_object_type(entry);
    // These four types are the ones get_smooth_fourcc renames; keep both lists in step, or a track
    // named AACL could carry the MPEG tag.
    return type == 1 || type == 2 || type == 5 || type == 29 ? wave_format_aac
                                                             : wave_format_mpeg;
  }
  if(code == fourcc::ac_3)
    return wave_format_ac3;
  if(code == fourcc::ec_3 || fourcc::is_dts(code))
    return wave_format_extensible;
  if(code == fourcc::wma)
  {
    uint32_t const tag = wma_format_tag(entry);
    return tag == wave_format_wma2 || tag == wave_format_wmap ? tag : 0;
  }
  // Entries already stored under a Smooth name are taken as AAC by code alone, without reading
  // their configuration.
  if(code == make_fourcc("AACL") || code == make_fourcc("AACH") ||
     code == make_fourcc("AACP") || code == make_fourcc("AAC "))
    return wave_format_aac;
  return 0;
}

std::vector<uint8_t> get_raw_codec_private_data(sample_entry_t const& entry)
{
  uint32_t const code = entry.get_original_fourcc();
  if(code == fourcc::ac_3 || code == fourcc::ec_3 || code == fourcc::dtsx ||
     fourcc::is_dts(code))
    return entry.codec_config_;
  // The cast gives null for an entry that is not video, so both branches below test it before
  // looking for a configuration record.
  auto const* video = dynamic_cast<video_sample_entry_t const*>(&entry);
  if(code == fourcc::avc3 && video != nullptr && video->avcC_)
    return video->avcC_->get_fourcc_data();
  if((code == fourcc::vp08 || code == fourcc::vp09 || code == fourcc::vp10) &&
     video != nullptr && video->vpcC_)
    return vpc::vpcC_write(*video->vpcC_);
  return std::vector<uint8_t>();
}

} // namespace trov
