// Where a publishing point keeps a stream's media, and which track record
// of its manifest belongs to a stored stream.
#include "manifest/ism.h"

#include "core/mp4_util.h"
#include "mp4/model/mp4_track.h"

namespace trov {

// Builds the URL of one stored part of a stream. With event id "ev" and segment 2, the path
// "video.ismv" becomes "ev/video-2.ismv"; segment 0 adds no suffix, and an empty event id adds no
// directory.
url_t ism_t::make_archive_path(url_t const& url, uint32_t segment) const
{
  url_t result = url;
  if(!event_id.empty())
    result.path_.insert(0, event_id + "/");
  if(segment != 0)
  {
    std::string& path = result.path_;
    char const* const dot = find_extension(path.data(), path.data() + path.size());
    path.insert(static_cast<std::size_t>(dot - path.data()),
                "-" + std::to_string(segment));
  }
  return result;
}

smil_switch_t* ism_t::find_track_for_stream(uint32_t track_id,
                                            std::string const& stream_name)
{
  // The const overload does the search. Casting its result back is sound because this object is
  // not const here.
  return const_cast<smil_switch_t*>(
    static_cast<ism_t const*>(this)->find_track_for_stream(track_id, stream_name));
}

smil_switch_t const* ism_t::find_track_for_stream(uint32_t track_id,
                                                  std::string const& stream_name) const
{
  for(smil_switch_t const& record : tracks_)
  {
    if(is_caption_track(record.trak_) || record.trak_.tkhd_.track_id_ != track_id)
      continue;
    std::string const& path = record.src.path_;
    // The name must be a whole trailing part of the path: "a.ismv" matches "a.ismv" and
    // "ev/a.ismv" but not "xa.ismv", whose preceding character is not a slash. The size test keeps
    // the subtraction from wrapping around.
    if(path.size() < stream_name.size() ||
       path.compare(path.size() - stream_name.size(), stream_name.size(),
                    stream_name) != 0)
      continue;
    std::size_t const before = path.size() - stream_name.size();
    if(before == 0 || path[before - 1] == '/')
      return &record;
  }
  return nullptr;
}

} // namespace trov
