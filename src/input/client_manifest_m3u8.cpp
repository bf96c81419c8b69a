#include "input/client_manifest_create.h"

#include "core/mp4_options.h"
#include "core/mp4_process_context.h"
#include "input/fragment_timelines_window.h"
#include "input/m3u8_input.h"
#include "input/m3u8_timeline.h"
#include "input/vod2live_loop.h"
#include "mp4/load/timespan_convert.h"

#include <utility>

namespace trov {

namespace {

/// The builder for HLS sources: each track's timeline is its playlist's
/// segments, numbered from the playlist's media sequence; or, for a
/// publishing point that plays an ended HLS presentation as a loop
/// (vod2live), the segments of the passes in the window before the live
/// point, numbered on across passes from 1970.
class client_manifest_m3u8 : public create_client_manifest
{
public:
  client_manifest_m3u8(mp4_process_context_t& context, ism_t& ism, delivery_request_t delivery)
    : create_client_manifest(context, ism, delivery)
  {
    if(!ism.vod2live)
      return;
    request_selection_t const selection = get_request_selection(context);
    uint64_t const live_point =
      selection.begin_ != UINT64_MAX ? selection.begin_ : context.start_time_;
    window_ = time_span_t(live_point > vod2live_window ? live_point - vod2live_window : 0,
                          live_point);
    expires_ = context.start_time_;
  }

  std::vector<emsg_t> get_event_messages() override { return {}; }

  fragment_timelines_t get_fragment_timelines(smil_switch_t const& track) override
  {
    hls::media_playlist_t const playlist = load_media_playlist_at(*context_, track.src).playlist_;
    fragment_timeline_t timeline = create_timeline_from_extinfs(playlist, track.trak_);
    if(ism_->vod2live)
      return looped(timeline, track);
    timeline.first_sequence_number_ = playlist.media_sequence_;
    fragment_timelines_t timelines;
    timelines.timelines_.push_back(std::move(timeline));
    return timelines;
  }

private:
  fragment_timelines_t looped(fragment_timeline_t const& timeline, smil_switch_t const& track)
  {
    uint32_t const timescale = track.trak_.mdia_.mdhd_.timescale_;
    if(!loop_)
      loop_ = get_vod2live_loop(*context_, *ism_, kind_, track.src);
    return vod2live_timelines({ timeline.get_boundaries() }, *loop_,
                              convert_timescale(window_, 1000000, timescale), timescale);
  }

  /// Microseconds since 1970.
  time_span_t window_;
  optional<vod2live_loop_t> loop_;
};

} // namespace

std::unique_ptr<create_client_manifest>
create_client_manifest_m3u8(mp4_process_context_t& context, ism_t& ism, delivery_request_t kind)
{
  return std::make_unique<client_manifest_m3u8>(context, ism, kind);
}

} // namespace trov
