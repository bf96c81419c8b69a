/*
 * Classifies tracks by handler type and kind, and gives typed access to their sample entries.
 * Images share the video handler and are told apart by is_image.
 */
#include "manifest/track_type.h"

#include "core/mp4_exception.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/scheme_id.h"

namespace trov {

// Returns static strings that the caller must not free. An unknown handler gives "" and not null,
// so insert_track_t::matches can build a std::string from the result.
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
  switch(trak.mdia_.hdlr_.handler_type_)
  {
  case fourcc::data:
    return data;
  case fourcc::hint:
    return hint;
  case fourcc::meta:
    return meta;
  case fourcc::sbtl:
  case fourcc::subt:
  case fourcc::text:
    return textstream;
  case fourcc::soun:
    return audio;
  case fourcc::vide:
    return is_image(trak) ? img : video;
  default:
    return none;
  }
}

bool is_thumbnail_tile(trak_t const& trak)
{
  return is_image(trak) &&
         has_kind_scheme_id(trak, dashif_thumbnail_tile.scheme_id_uri);
}

// Unlike is_thumbnail_tile, this looks at the kind alone, whatever the handler.
bool is_trickmode(trak_t const& trak)
{
  return has_kind_scheme_id(trak, dashif_trickmode.scheme_id_uri);
}

// The handler is asserted first, then the entry's real type, since the handler alone does not
// prove that the entry is an audio one.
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
  // Turns a failed cast into an assertion before the null pointer is dereferenced.
  TROV_ASSERT(entry != nullptr && "Not a video sample entry");
  return *entry;
}

} // namespace trov
