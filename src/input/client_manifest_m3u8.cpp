#include "input/client_manifest_create.h"

#include "input/m3u8_input.h"
#include "input/m3u8_timeline.h"

#include <utility>

namespace trov {

namespace {

/// The builder for HLS sources: each track's timeline is its playlist's
/// segments, numbered from the playlist's media sequence.
class client_manifest_m3u8 : public create_client_manifest
{
public:
  using create_client_manifest::create_client_manifest;

  std::vector<emsg_t> get_event_messages() override { return {}; }

  fragment_timelines_t get_fragment_timelines(smil_switch_t const& track) override
  {
    hls::media_playlist_t const playlist = load_media_playlist_at(*context_, track.src).playlist_;
    fragment_timeline_t timeline = create_timeline_from_extinfs(playlist, track.trak_);
    timeline.first_sequence_number_ = playlist.media_sequence_;
    fragment_timelines_t timelines;
    timelines.timelines_.push_back(std::move(timeline));
    return timelines;
  }
};

} // namespace

std::unique_ptr<create_client_manifest>
create_client_manifest_m3u8(mp4_process_context_t& context, ism_t& ism, output_kind_t kind)
{
  return std::make_unique<client_manifest_m3u8>(context, ism, kind);
}

} // namespace trov
