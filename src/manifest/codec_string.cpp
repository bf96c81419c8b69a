/*
 * Builds a track's codecs text by appending codec-specific parameters to the four-character code
 * of its first sample entry. get_codecs picks the audio, video, subtitle or text path from the
 * track, while get_video_codecs enters the video path directly with an entry. The delivery and
 * version change the text of AVC only. A track without sample entries, or with a handler none of
 * the paths takes, gives an empty string.
 */
#include "manifest/codec_string.h"

#include "codec/aac_util.h"
#include "codec/av1_util.h"
#include "codec/avc_util.h"
#include "codec/dvc_util.h"
#include "codec/hvc_util.h"
#include "codec/vpc_util.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "manifest/cmaf_brand.h"
#include "manifest/track_type.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <cstdio>

namespace trov {

namespace {

std::string hex_byte(uint32_t value)
{
  // Two digits and the terminating null; the mask keeps larger values from needing a third digit.
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xff);
  return text;
}

std::string audio_codecs(audio_sample_entry_t const& entry)
{
  uint32_t const code = entry.get_original_fourcc();
  // Other audio codes carry no parameters. For mp4a, object type 2 gives "mp4a.40.2".
  if(code != fourcc::mp4a)
    return fourcc_to_string(code);
  // "40" is the object type indication of MPEG-4 audio.
  return "mp4a.40." +
         std::to_string(get_audio_specific_config(entry).get_audio_object_type());
}

std::string avc_codecs(avc::avcC_t const& avcC, bool hls_version_1)
{
  // Profile 66 at level 21 gives ".66.30" here, as the level is raised to 30.
  if(hls_version_1)
  {
    // The oldest HLS clients only know decimal profile and level, and no
    // level below 3.0.
    uint32_t const level = avcC.level_ < 30 ? 30 : avcC.level_;
    return "." + std::to_string(avcC.profile_) + "." + std::to_string(level);
  }
  // Profile 77, compatibility 64 and level 31 give ".4D401F"; each byte keeps its leading zero, so
  // the text is six digits long.
  return "." + hex_byte(avcC.profile_) + hex_byte(avcC.profile_compatibility_) +
         hex_byte(avcC.level_);
}

std::string video_codecs(video_sample_entry_t const& entry,
                         playout_format_t delivery, uint32_t version)
{
  uint32_t const code = entry.get_original_fourcc();
  bool const hls = delivery == playout_format_hls;
  // HLS clients know AVC only as avc1, whichever way the parameter sets
  // travel.
  std::string text = fourcc_to_string(code == fourcc::avc3 && hls ? fourcc::avc1
                                                                   : code);
  // Tests the entry's own code, not the text, so an avc3 entry renamed to avc1 still gets its AVC
  // parameters.
  if(code == fourcc::avc1 || code == fourcc::avc3)
  {
    TROV_ASSERT(entry.avcC_ && "Missing avcC");
    // Version 1 counts for HLS alone: other deliveries keep the hexadecimal form at any version.
    return text + avc_codecs(*entry.avcC_, hls && version == 1);
  }
  if(code == fourcc::hev1 || code == fourcc::hvc1)
  {
    TROV_ASSERT(entry.hvcC_ && "Missing hvcC");
    return text + "." + hvc::output_video_codec_format(*entry.hvcC_);
  }
  if(code == fourcc::dva1 || code == fourcc::dvav || code == fourcc::dvh1 ||
     code == fourcc::dvhe)
  {
    TROV_ASSERT(entry.dvcC_ && "Missing dvcC");
    return text + "." + dvc::output_video_codec_format(*entry.dvcC_);
  }
  if(code == fourcc::vp08 || code == fourcc::vp09 || code == fourcc::vp10)
  {
    TROV_ASSERT(entry.vpcC_ && "Missing vpcC");
    return text + "." + vpc::output_video_codec_format(*entry.vpcC_);
  }
  if(code == fourcc::av01)
  {
    TROV_ASSERT(entry.av1C_ && "Missing av1C");
    return text + "." + av1::output_video_codec_format(*entry.av1C_);
  }
  // A code outside these families is given bare, without parameters.
  return text;
}

std::string subtitle_codecs(sample_entry_t const& entry)
{
  uint32_t const code = entry.get_original_fourcc();
  if(code == fourcc::stpp)
  {
    // Asked for stpp entries only, since the brand lookup fails on another code. A brand of im1t
    // gives "stpp.ttml.im1t"; 0 falls through to plain "stpp".
    uint32_t const brand = get_cmaf_stpp_profile_brand(entry);
    if(brand != 0)
      return "stpp.ttml." + fourcc_to_string(brand);
  }
  return fourcc_to_string(code);
}

} // namespace

std::string get_video_codecs(video_sample_entry_t const& entry,
                             playout_format_t delivery, uint32_t version)
{
  return video_codecs(entry, delivery, version);
}

std::string get_codecs(trak_t const& trak, playout_format_t output_kind,
                       uint32_t version)
{
  // Must come before the lookups below, which ask for entry 1, the first one.
  if(trak.mdia_.minf_.stbl_.stsd_.sample_entries_.empty())
    return std::string();
  uint32_t const handler = trak.mdia_.hdlr_.handler_type_;
  if(is_audio(trak))
    return audio_codecs(get_audio_sample_entry(trak, 1));
  if(has_video_handler(trak))
    return video_codecs(get_video_sample_entry(trak, 1), output_kind, version);
  if(handler == fourcc::subt)
    return subtitle_codecs(trak.get_sample_entry(1));
  if(handler == fourcc::text)
  {
    uint32_t const code = get_first_fourcc(trak);
    return code == 0 ? std::string() : fourcc_to_string(code);
  }
  return std::string();
}

} // namespace trov
