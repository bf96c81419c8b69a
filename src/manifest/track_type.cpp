#include "manifest/track_type.h"

#include "core/mp4_read.h"
#include "mp4/mp4_track.h"

namespace trov {

namespace {

bool is_image_entry(trak_t const& trak)
{
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  if(entries.empty())
    return false;
  uint32_t const code = entries.front()->get_original_fourcc();
  return code == make_fourcc("jpeg") || code == make_fourcc("png ");
}

} // namespace

char const* get_track_type(trak_t const& trak)
{
  static char const video[] = "video";
  static char const img[] = "img";
  static char const audio[] = "audio";
  static char const textstream[] = "textstream";
  static char const meta[] = "meta";
  static char const hint[] = "hint";
  static char const data[] = "data";
  static char const none[] = "";

  uint32_t const handler = trak.mdia_.hdlr_.handler_type_;
  if(handler == make_fourcc("vide"))
    return is_image_entry(trak) ? img : video;
  if(handler == make_fourcc("soun"))
    return audio;
  if(handler == make_fourcc("sbtl") || handler == make_fourcc("subt") ||
     handler == make_fourcc("text"))
    return textstream;
  if(handler == make_fourcc("meta"))
    return meta;
  if(handler == make_fourcc("hint"))
    return hint;
  if(handler == make_fourcc("data"))
    return data;
  return none;
}

} // namespace trov
