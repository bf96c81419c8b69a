#include "manifest/track_description.h"

#include "core/mp4_mime_type.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_sample_entry_codes.h"

namespace trov {

char const* get_fragment_mime_type(trak_t const& trak)
{
  if(is_audio(trak))
    return "audio/mp4";
  if(has_video_handler(trak))
    return "video/mp4";
  return "application/mp4";
}

std::string get_track_mime_type(smil_switch_t const& record)
{
  trak_t const& trak = record.trak_;
  if(trak.mdia_.hdlr_.handler_type_ == fourcc::text)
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
  return get_fragment_mime_type(trak);
}

} // namespace trov
