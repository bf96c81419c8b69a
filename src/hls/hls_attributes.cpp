/*
 * Turns a track and its playlist record into the attribute values of an HLS rendition.
 * create_media drives the other functions and switches on the handler type to choose the fields
 * that depend on the kind of media. The functions share no state beyond the media_t being filled,
 * and get_name reads characteristics that must already be stored in it. Values read from a sample
 * entry are skipped when the track has none.
 */
#include "hls/hls_attributes.h"

#include "codec/ec3_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_language.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "manifest/codec_string.h"
#include "manifest/smooth_description.h"
#include "manifest/track_description.h"
#include "manifest/track_role.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/scheme_id.h"

#include <cctype>

namespace trov {
namespace hls {

namespace {

constexpr char const characteristic_describes_video[] =
  "public.accessibility.describes-video";
constexpr char const characteristic_describes_music_and_sound[] =
  "public.accessibility.describes-music-and-sound";
constexpr char const characteristic_easy_to_read[] = "public.easy-to-read";

uint32_t handler_of(trak_t const& trak)
{
  return trak.mdia_.hdlr_.handler_type_;
}

// Matches scheme and value as a pair, so the same role name under another scheme does not count.
bool has_role(trak_t const& trak, role_t role)
{
  return trak.udta_.kinds_.count(
           {dash_role_2011.scheme_id_uri, get_role_name(role)}) != 0;
}

void append_value(std::string& list, char const* value)
{
  if(!list.empty())
    list += ',';
  list += value;
}

} // namespace

std::string get_media_type(trak_t const& trak)
{
  switch(handler_of(trak))
  {
  case fourcc::sbtl:
    return "CLOSED-CAPTIONS";
  case fourcc::soun:
    return "AUDIO";
  case fourcc::subt:
  case fourcc::text:
    return "SUBTITLES";
  case fourcc::vide:
    return "VIDEO";
  default:
    return std::string();
  }
}

// Tracks with equal results land in one group. With type_ "audio", a code of "AACL" and a bitrate
// of 128000, the result is "audio-aacl-128".
std::string get_group_id(smil_switch_t const& record)
{
  // An explicit group name is used verbatim, without code or bitrate.
  if(!record.extra_text.empty())
    return record.extra_text;

  trak_t const& trak = record.trak_;
  std::string group = record.type_.empty() ? std::string(get_track_type(trak))
                                           : record.type_;
  if(has_video_handler(trak) || is_audio(trak))
  {
    if(sample_entry_t const* entry = get_first_sample_entry(trak))
    {
      std::string code = fourcc_to_string(get_smooth_fourcc(*entry));
      // The cast to unsigned char matters: tolower is undefined for negative char values.
      for(char& c : code)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      group += '-';
      group += code;
    }
  }
  // Text tracks get no bitrate suffix, so a difference in bitrate alone does not split their
  // group. The division truncates: 128999 still gives 128.
  if(!is_text(trak))
  {
    group += '-';
    group += std::to_string(get_bitrate(record) / 1000);
  }
  return group;
}

// Picks the name by precedence: the record's description, then the language's name, then the track
// name. The language attribute is set first, so it is kept even when a description replaces the
// name.
void get_name(smil_switch_t const& record, media_t& media)
{
  trak_t const& trak = record.trak_;
  std::string const language = trak.mdia_.get_language();
  if(!is_undetermined_language(language))
  {
    media.language_ = prefer_iso639_1(language);
    std::string const name = get_language_name(language);
    if(name != "Undetermined")
    {
      media.name_ = name;
      // Regional variants may share one language name, so the tag is added to tell them apart.
      if(count_language_subtags(language) > 1)
        media.name_ += " (" + media.language_ + ")";
    }
  }

  // A description is final: returning here keeps the role suffix off it.
  if(!record.description.empty())
  {
    media.name_ = record.description;
    return;
  }

  if(media.name_.empty())
    media.name_ = get_track_name(record);

  std::string roles;
  for(scheme_id_value_pair_t const& kind : trak.udta_.kinds_)
  {
    if(kind.scheme_id_uri != dash_role_2011.scheme_id_uri)
      continue;
    if(!roles.empty())
      roles += ", ";
    roles += kind.value;
  }
  // Roles take precedence over characteristics as the suffix, so a name gets at most one of the
  // two.
  if(!roles.empty())
  {
    media.name_ += " (" + roles + ")";
  }
  else if(!media.characteristics_.empty())
  {
    // Keeps what follows the last dot: "public.accessibility.describes-video" adds "
    // (describes-video)".
    std::string const& text = media.characteristics_;
    std::size_t const dot = text.rfind('.');
    media.name_ +=
      " (" + (dot == std::string::npos ? text : text.substr(dot + 1)) + ")";
  }
}

// Builds a comma-separated list, empty when nothing applies. For audio, one of the three
// description kinds is enough, and the value is added once however many are present.
std::string get_characteristics(trak_t const& trak)
{
  std::string characteristics;
  kinds_t const& kinds = trak.udta_.kinds_;
  if(is_audio(trak) &&
     (kinds.count(audio_purpose_cs_2007_1) != 0 ||
      kinds.count(audio_purpose_cs_2007_2) != 0 ||
      kinds.count(html_kind_main_desc) != 0))
  {
    append_value(characteristics, characteristic_describes_video);
  }
  if(is_text(trak) && has_role(trak, role_caption))
    append_value(characteristics, characteristic_describes_music_and_sound);
  if(is_subtitle(trak) && has_role(trak, role_easyreader))
    append_value(characteristics, characteristic_easy_to_read);
  return characteristics;
}

std::string get_channels(trak_t const& trak)
{
  TROV_ASSERT(trak.mdia_.hdlr_.handler_type_ == fourcc::soun);
  sample_entry_t const* entry = get_first_sample_entry(trak);
  if(entry == nullptr)
    return std::string();
  auto const* audio = dynamic_cast<audio_sample_entry_t const*>(entry);
  if(audio == nullptr)
    return std::string();

  std::vector<uint8_t> const& config = audio->codec_config_;
  // Shorter configurations are not parsed and fall through to the channel count. An extension flag
  // with complexity 16 gives "16/JOC".
  if(audio->get_original_fourcc() == fourcc::ec_3 && config.size() >= 5)
  {
    // Object-based E-AC-3 (Atmos) announces its complexity rather than its
    // bed's channel count, as players pick renditions by it.
    dec3_t const dec3(config.data(), config.size());
    if(dec3.get_flag_ec3_extension_type_a() != 0)
      return std::to_string(dec3.get_complexity_index_type_a()) + "/JOC";
  }
  return std::to_string(audio->get_channel_count());
}

std::string get_instream_id(trak_t const& /* trak */)
{
  // Caption tracks carry CEA-608 field 1, channel 1.
  return "CC1";
}

frac32_t get_framerate(trak_t const& trak)
{
  frac32_t framerate;
  if(sample_entry_t const* entry = get_first_sample_entry(trak))
    trov::get_framerate(*entry, framerate);
  return framerate;
}

// Maps the transfer characteristics code to a range name. An empty result means the range is
// unknown, not SDR.
std::string get_video_range(trak_t const& trak)
{
  TROV_ASSERT(trak.mdia_.hdlr_.handler_type_ == fourcc::vide);
  switch(get_transfer_characteristics(trak))
  {
  case 1:
  case 6:
  case 13:
  case 14:
  case 15:
    return "SDR";
  case 16:
    return "PQ";
  case 18:
    return "HLG";
  default:
    break;
  }
  // Reached when the code settles nothing, so a Dolby Vision entry signalling 18 is still listed
  // as HLG. The original code is compared so that a protected entry matches too.
  sample_entry_t const* entry = get_first_sample_entry(trak);
  if(entry != nullptr && (entry->get_original_fourcc() == fourcc::dvh1 ||
                          entry->get_original_fourcc() == fourcc::dvhe))
  {
    return "PQ";
  }
  return std::string();
}

media_t create_media(smil_switch_t const& record)
{
  trak_t const& trak = record.trak_;
  uint32_t const handler = handler_of(trak);

  media_t media;
  media.type_ = get_media_type(trak);
  media.group_id_ = get_group_id(record);
  media.autoselect_ = "YES";
  // Must precede get_name, which falls back to the characteristics for its suffix when the track
  // has no roles.
  media.characteristics_ = get_characteristics(trak);
  get_name(record, media);

  // Tracks with the text handler are left out here although they are listed as SUBTITLES like subt
  // ones. An empty codec string is dropped rather than stored as an empty list item.
  if(is_audio(trak) || has_video_handler(trak) || handler == fourcc::subt)
  {
    std::string codecs = get_codecs(trak, playout_format_hls, 4);
    if(!codecs.empty())
      media.codecs_.push_back(std::move(codecs));
  }

  switch(handler)
  {
  case fourcc::sbtl:
    media.instream_id_ = get_instream_id(trak);
    break;
  case fourcc::soun:
    media.channels_ = get_channels(trak);
    break;
  case fourcc::subt:
  case fourcc::text:
    TROV_ASSERT(is_subtitle(trak));
    // Written as an explicit "NO" when the role is absent, so subtitle renditions carry a value
    // either way.
    media.forced_ = has_role(trak, role_forced_subtitle) ? "YES" : "NO";
    break;
  case fourcc::vide:
    if(sample_entry_t const* entry = get_first_sample_entry(trak))
    {
      if(auto const* video = dynamic_cast<video_sample_entry_t const*>(entry))
      {
        // Local copies are adjusted for the pixel aspect ratio, so the listed size is the display
        // size rather than the coded one.
        uint32_t width = video->get_width();
        uint32_t height = video->get_height();
        video->apply_pixel_aspect_ratio(width, height);
        media.width_ = width;
        media.height_ = height;
      }
    }
    media.frame_rate_ = get_framerate(trak);
    media.video_range_ = get_video_range(trak);
    break;
  default:
    break;
  }
  return media;
}

} // namespace hls
} // namespace trov
