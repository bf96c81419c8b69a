#include "manifest/track_description.h"

#include "core/mp4_mime_type.h"
#include "core/mp4_read.h"

namespace trov {

std::string get_track_mime_type(smil_switch_t const& record)
{
  trak_t const& trak = record.trak_;
  uint32_t const handler = trak.mdia_.hdlr_.handler_type_;
  if(handler == make_fourcc("soun"))
    return "audio/mp4";
  if(handler == make_fourcc("vide"))
    return "video/mp4";
  if(handler == make_fourcc("text"))
  {
    // A side-loaded text file (WebVTT, TTML) has no sample entry to say
    // what it is: its name does.
    auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
    if(entries.empty() || entries.front()->get_original_fourcc() == 0)
    {
      std::string const by_name = get_mime_type(record.src);
      if(!by_name.empty())
        return by_name;
    }
  }
  return "application/mp4";
}

} // namespace trov
