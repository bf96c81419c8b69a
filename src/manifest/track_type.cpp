#include "manifest/track_type.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/scheme_id.h"

namespace trov {

namespace {

constexpr uint32_t FOURCC_data = make_fourcc("data");
constexpr uint32_t FOURCC_hint = make_fourcc("hint");
constexpr uint32_t FOURCC_meta = make_fourcc("meta");
constexpr uint32_t FOURCC_sbtl = make_fourcc("sbtl");
constexpr uint32_t FOURCC_subt = make_fourcc("subt");
constexpr uint32_t FOURCC_text = make_fourcc("text");
constexpr uint32_t FOURCC_jpeg = make_fourcc("jpeg");
constexpr uint32_t FOURCC_png = make_fourcc("png ");

uint32_t handler_of(trak_t const& trak)
{
  return trak.mdia_.hdlr_.handler_type_;
}

bool is_image_code(uint32_t code)
{
  return code == FOURCC_jpeg || code == FOURCC_png;
}

} // namespace

uint32_t get_first_fourcc(trak_t const& trak)
{
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  return entries.empty() ? 0 : entries.front()->get_original_fourcc();
}

char const* get_track_type(trak_t const& trak)
{
  static char const* const video = "video";
  static char const* const audio = "audio";
  static char const* const textstream = "textstream";
  static char const* const meta = "meta";
  static char const* const hint = "hint";
  static char const* const data = "data";
  static char const* const img = "img";
  static char const* const none = "";
  switch(handler_of(trak))
  {
  case FOURCC_data:
    return data;
  case FOURCC_hint:
    return hint;
  case FOURCC_meta:
    return meta;
  case FOURCC_sbtl:
  case FOURCC_subt:
  case FOURCC_text:
    return textstream;
  case fourcc::soun:
    return audio;
  case fourcc::vide:
    return is_image_code(get_first_fourcc(trak)) ? img : video;
  default:
    return none;
  }
}

bool is_audio(trak_t const& trak) { return handler_of(trak) == fourcc::soun; }

bool is_video(trak_t const& trak)
{
  return handler_of(trak) == fourcc::vide &&
         !is_image_code(get_first_fourcc(trak));
}

bool is_image(trak_t const& trak)
{
  return handler_of(trak) == fourcc::vide &&
         is_image_code(get_first_fourcc(trak));
}

bool is_data(trak_t const& trak) { return handler_of(trak) == FOURCC_data; }

bool is_meta(trak_t const& trak) { return handler_of(trak) == FOURCC_meta; }

bool is_subtitle(trak_t const& trak)
{
  uint32_t const handler = handler_of(trak);
  return handler == FOURCC_text || handler == FOURCC_subt;
}

bool is_text(trak_t const& trak)
{
  return is_subtitle(trak) || handler_of(trak) == FOURCC_sbtl;
}

bool is_caption_track(trak_t const& trak)
{
  return handler_of(trak) == FOURCC_sbtl;
}

bool has_kind_scheme_id(trak_t const& trak, std::string const& scheme_id_uri)
{
  for(scheme_id_value_pair_t const& kind : trak.udta_.kinds_)
  {
    if(kind.scheme_id_uri == scheme_id_uri)
      return true;
  }
  return false;
}

bool is_thumbnail_tile(trak_t const& trak)
{
  return is_image(trak) &&
         has_kind_scheme_id(trak, dashif_thumbnail_tile.scheme_id_uri);
}

bool is_trickmode(trak_t const& trak)
{
  return has_kind_scheme_id(trak, dashif_trickmode.scheme_id_uri);
}

audio_sample_entry_t const& get_audio_sample_entry(trak_t const& trak,
                                                   uint32_t index)
{
  TROV_ASSERT(trak.mdia_.hdlr_.handler_type_ == fourcc::soun);
  auto const* entry =
    dynamic_cast<audio_sample_entry_t const*>(&trak.get_sample_entry(index));
  TROV_ASSERT(entry != nullptr && "Not an audio sample entry");
  return *entry;
}

video_sample_entry_t const& get_video_sample_entry(trak_t const& trak,
                                                   uint32_t index)
{
  TROV_ASSERT(trak.mdia_.hdlr_.handler_type_ == fourcc::vide);
  auto const* entry =
    dynamic_cast<video_sample_entry_t const*>(&trak.get_sample_entry(index));
  TROV_ASSERT(entry != nullptr && "Not a video sample entry");
  return *entry;
}

} // namespace trov
