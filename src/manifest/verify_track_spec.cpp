#include "manifest/verify_track_spec.h"

#include "core/mp4_exception.h"
#include "manifest/track_type.h"

#include <algorithm>

namespace trov {

void verify_track_spec(insert_track_t const& insert_track,
                       std::vector<smil_switch_t> const& tracks)
{
  // Images travel with every segment of such a selection; no spec asked
  // for them.
  auto const named = [&](smil_switch_t const& t, track_spec_t const& spec) {
    return !(insert_track.images && is_image(t.trak_)) &&
           get_track_name(t) == spec.name;
  };
  for(track_spec_t const& spec : insert_track.track_specs_)
  {
    bool const found =
      std::any_of(tracks.begin(), tracks.end(),
                  [&](smil_switch_t const& t) { return named(t, spec); });
    if(!found)
      throw exception(TROV_400, "Invalid track_spec");
  }

  // One audio and one video track make one presentation; a second of
  // either cannot be muxed into it.
  bool have_audio = false;
  bool have_video = false;
  for(smil_switch_t const& track : tracks)
  {
    bool* seen = is_audio(track.trak_)   ? &have_audio
                 : is_video(track.trak_) ? &have_video
                                         : nullptr;
    if(seen == nullptr)
      continue;
    if(*seen)
      throw exception(TROV_400, "Invalid track_spec");
    *seen = true;
  }

  TROV_ASSERT(tracks.size() >= insert_track.track_specs_.size());
}

} // namespace trov
