/*
 * Picks a constant MIME string for a URL, first from the format its path's extension gives, then
 * from the fragment naming pattern when that format has no case here.
 */
#include "core/mp4_mime_type.h"

#include "core/mp4_file_format.h"

#include <string>

namespace trov {

char const* get_mime_type(url_t const& url)
{
  switch(get_format_by_extension(url.path_))
  {
  case FILE_FORMAT_AAC: return "audio/aac";
  case FILE_FORMAT_F4F: return "video/f4f";
  case FILE_FORMAT_FLV: return "video/x-flv";
  case FILE_FORMAT_JPG: return "image/jpeg";
  case FILE_FORMAT_PNG: return "image/png";
  case FILE_FORMAT_TTML:
  case FILE_FORMAT_SMPTETT: return "application/ttml+xml";
  case FILE_FORMAT_TS: return "video/MP2T";
  case FILE_FORMAT_VTT: return "text/vtt";
  default: break;
  }

  std::string::size_type const seg = url.path_.find("Seg");
  // Searching from seg + 3 accepts "Seg1-Frag2" but not "-Frag2Seg1".
  if(seg != std::string::npos &&
     url.path_.find("-Frag", seg + 3) != std::string::npos)
    return "video/x-flv";
  return "";
}

} // namespace trov
