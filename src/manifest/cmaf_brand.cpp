/*
 * Maps a track to the four-character CMAF brand its first sample entry qualifies for, or 0 when
 * none fits. The public function dispatches on the track's kind; the video path first derives a
 * resolution class and then tests the codec configuration the entry holds. Within a codec the
 * tests run from the narrowest brand to the widest and the first match wins, so their order
 * matters.
 */
#include "manifest/cmaf_brand.h"

#include "codec/avc_util.h"
#include "codec/dtsx_util.h"
#include "codec/dvc_util.h"
#include "codec/hvc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "manifest/track_description.h"
#include "manifest/track_type.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <string>

namespace trov {

namespace {

constexpr uint32_t FOURCC_hev1 = fourcc::hev1;
constexpr uint32_t FOURCC_hvc1 = fourcc::hvc1;
constexpr uint32_t FOURCC_dvhe = fourcc::dvhe;
constexpr uint32_t FOURCC_dvh1 = fourcc::dvh1;

// Both sides must fit, and width and height are not swapped for portrait video: 1280x720 is class
// 1, but 720x1280 is class 2 because its height exceeds 1080.
uint32_t resolution_class(video_sample_entry_t const& entry)
{
  uint32_t const width = entry.get_width();
  uint32_t const height = entry.get_height();
  if(width <= 854 && height <= 576)
    return 0;
  if(width <= 1920 && height <= 1080)
    return 1;
  if(width <= 3840 && height <= 2160)
    return 2;
  return 3;
}

// Only profile 100 (High) gets a brand. At level 31, 854x480 gives cfsd while 1280x720 is class 1
// and gives cfhd; at level 42 the latter gives cfdf.
uint32_t avc_brand(avc::avcC_t const& avcC, uint32_t resolution)
{
  if(avcC.profile_ != 100)
    return 0;
  if(avcC.level_ <= 31 && resolution == 0)
    return make_fourcc("cfsd");
  if(resolution <= 1 && avcC.level_ <= 40)
    return make_fourcc("cfhd");
  if(resolution <= 1 && avcC.level_ <= 42)
    return make_fourcc("cfdf");
  return 0;
}

uint32_t hevc_brand(hvc::hvcC_t const& hvcC, uint32_t resolution,
                    uint32_t transfer)
{
  uint32_t const level = hvcC.general_level_idc_;
  if(hvcC.general_profile_idc_ == 1)
  {
    if(level <= 122 && resolution <= 1)
      return make_fourcc("chhd");
    if(level <= 150 && resolution <= 2)
      return make_fourcc("cud8");
  }
  else if(hvcC.general_profile_idc_ == 2)
  {
    if(level <= 122 && resolution <= 1)
      return make_fourcc("chh1");
    if(level <= 153 && resolution <= 2)
    {
      // The transfer characteristics separate brands that share the same limits: 1 and 14 are
      // standard range, 16 is PQ and 18 is HLG. Class 2 at level 150 with transfer 16 gives chd1;
      // a value outside these four gives no brand.
      if(transfer == 1 || transfer == 14)
        return make_fourcc("cud1");
      if(transfer == 16)
        return make_fourcc("chd1");
      if(transfer == 18)
        return make_fourcc("clg1");
    }
  }
  return 0;
}

uint32_t video_brand(trak_t const& trak)
{
  video_sample_entry_t const& entry = get_video_sample_entry(trak, 1);
  frac32_t framerate(0, 1);
  get_framerate(entry, framerate);
  // Every CMAF video profile stops at 60 frames per second.
  if(framerate.y_ != 0 && uint64_t(framerate.x_) > 60 * uint64_t(framerate.y_))
    return 0;
  uint32_t const resolution = resolution_class(entry);
  uint32_t const fourcc = entry.get_original_fourcc();
  if(entry.avcC_)
  {
    TROV_ASSERT(fourcc == fourcc::avc1 || fourcc == fourcc::avc3);
    return avc_brand(*entry.avcC_, resolution);
  }
  // Tested before hvcC, since an entry may hold both and would otherwise never reach cv10. Another
  // profile or a higher level falls through to the HEVC brands when hvcC is present.
  if(entry.dvcC_)
  {
    TROV_ASSERT(fourcc == FOURCC_hev1 || fourcc == FOURCC_hvc1 ||
                fourcc == FOURCC_dvhe || fourcc == FOURCC_dvh1);
    if(entry.dvcC_->dv_profile_ == 5 && entry.dvcC_->dv_level_ <= 7)
      return make_fourcc("cv10");
  }
  if(entry.hvcC_)
  {
    TROV_ASSERT(fourcc == FOURCC_hev1 || fourcc == FOURCC_hvc1 ||
                fourcc == FOURCC_dvhe || fourcc == FOURCC_dvh1);
    return hevc_brand(*entry.hvcC_, resolution,
                      entry.colr_.transfer_characteristics_);
  }
  if(entry.av1C_)
  {
    TROV_ASSERT(fourcc == fourcc::av01);
    return make_fourcc("av01");
  }
  return 0;
}

uint32_t audio_brand(trak_t const& trak)
{
  audio_sample_entry_t const& entry = get_audio_sample_entry(trak, 1);
  uint32_t const code = entry.get_original_fourcc();
  // These two codes qualify at exactly 48000 Hz; at 44100 Hz the result is 0.
  if(code == fourcc::ac_3 || code == fourcc::ec_3)
    return entry.get_samplerate() == 48000 ? make_fourcc("ceac") : 0;
  if(code == fourcc::dtsc || code == fourcc::dtse || code == fourcc::dtsh)
    return make_fourcc("dts1");
  if(code == fourcc::dtsx)
  {
    // The size check has to come first, because the next check reads byte 0.
    TROV_ASSERT(entry.codec_config_.size() >= 8 && "Invalid udts box");
    TROV_ASSERT(entry.codec_config_[0] < 4 && "Unsupported udts version");
    return make_fourcc("dts2");
  }
  // A rate above 48000 Hz falls through to 0. Two channels give caac, six give camc.
  if(code == fourcc::mp4a && entry.get_samplerate() <= 48000)
  {
    // The channels a decoder outputs: parametric stereo counts as two.
    return entry.get_channel_count() <= 2 ? make_fourcc("caac")
                                          : make_fourcc("camc");
  }
  return 0;
}

uint32_t text_brand(trak_t const& trak)
{
  uint32_t const code = get_first_fourcc(trak);
  // The code that morph_captions gives its entries, so caption tracks made from video end up here.
  if(code == make_fourcc("csei"))
    return make_fourcc("ccea");
  if(code == fourcc::stpp)
    return get_cmaf_stpp_profile_brand(trak.get_sample_entry(1));
  if(code == make_fourcc("wvtt"))
    return make_fourcc("cwvt");
  return 0;
}

} // namespace

uint32_t get_cmaf_profile_brand(trak_t const& trak)
{
  // The branches below ask for sample entry 1, the first in MP4's one-based numbering, so an empty
  // list must be turned away here. Further entries do not influence the brand.
  if(trak.mdia_.minf_.stbl_.stsd_.sample_entries_.empty())
    return 0;
  if(is_video(trak))
    return video_brand(trak);
  if(is_audio(trak))
    return audio_brand(trak);
  if(is_text(trak))
    return text_brand(trak);
  return 0;
}

uint32_t get_cmaf_stpp_profile_brand(sample_entry_t const& sample_entry)
{
  TROV_ASSERT(sample_entry.get_original_fourcc() == fourcc::stpp);
  // The code alone does not prove the object's class, so the cast is checked before its fields are
  // used.
  auto const* stpp = dynamic_cast<xml_subtitle_sample_entry_t const*>(&sample_entry);
  TROV_ASSERT(stpp != nullptr && "Not an XML subtitle sample entry");
  // A substring search, because the field may list several namespaces.
  if(stpp->namespace_.find("http://www.w3.org/ns/ttml") == std::string::npos)
    return 0;
  static std::string const text_profile = "im1t";
  static std::string const image_profile = "im1i";
  std::string const& mime = stpp->content_type_;
  std::string::size_type const codecs = mime.find("codecs=");
  // The 20 characters are the length of the media type, so parameters may follow it. In
  // "application/ttml+xml;codecs=im1t" the parameter is found at 21 and the profile is searched
  // from there on. A shorter string just compares unequal.
  if(mime.compare(0, 20, "application/ttml+xml") == 0 &&
     codecs != std::string::npos)
  {
    // Text is tried first, so a codecs value naming both profiles gives im1t.
    if(mime.find(text_profile, codecs) != std::string::npos)
      return make_fourcc("im1t");
    if(mime.find(image_profile, codecs) != std::string::npos)
      return make_fourcc("im1i");
  }
  // Reached when the media type names neither profile; the schema location then decides, again
  // with text before image.
  std::string const& schema = stpp->schema_location_;
  if(schema.find("http://www.w3.org/ns/ttml/profile/imsc1/text") !=
     std::string::npos)
    return make_fourcc("im1t");
  if(schema.find("http://www.w3.org/ns/ttml/profile/imsc1/image") !=
     std::string::npos)
    return make_fourcc("im1i");
  return 0;
}

} // namespace trov
