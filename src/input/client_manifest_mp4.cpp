#include "input/client_manifest_create.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_options.h"
#include "core/mp4_process_context.h"
#include "input/fragment_timelines_window.h"
#include "input/mp4_backend_mp4.h"
#include "input/mp4_backend_subtitle.h"
#include "input/mp4_backend_ts_file.h"
#include "input/ts_track_cache.h"
#include "input/vod2live_loop.h"
#include "io/output_buckets_file.h"
#include "metadata/ism_metadata.h"
#include "mp4/load/mp4_scanner.h"
#include "mp4/load/timespan_convert.h"

#include <utility>

namespace trov {

namespace {

/// The builder for stored MP4 sources, also for a publishing point played
/// from a stored presentation (vod2live). It reads the same boundaries the
/// MP4 backend serves, so every start and number it lists is servable.
class client_manifest_mp4 : public create_client_manifest
{
public:
  client_manifest_mp4(mp4_process_context_t& context, ism_t& ism,
                      delivery_request_t delivery)
    : create_client_manifest(context, ism, delivery),
      emsgs_(load_ism_metadata(context, ism))
  {
    request_selection_t const selection = get_request_selection(context);
    if(ism.vod2live)
    {
      // The window ends at the live point (the wall clock unless the
      // request names one) and the manifest is stale at once.
      uint64_t const live_point = selection.begin_ != UINT64_MAX
                                    ? selection.begin_
                                    : context.start_time_;
      window_begin_ = live_point > vod2live_window ? live_point - vod2live_window : 0;
      window_end_ = live_point;
      expires_ = context.start_time_;
    }
    else
    {
      window_begin_ = selection.begin_ != UINT64_MAX ? selection.begin_ : 0;
      window_end_ = selection.end_;
    }
  }

  std::vector<emsg_t> get_event_messages() override { return emsgs_; }

  fragment_timelines_t get_fragment_timelines(smil_switch_t const& track) override
  {
    if(is_subtitle_file(track.src))
      return subtitle_file_timelines(track);
    if(get_format_by_extension(track.src.path_) == FILE_FORMAT_TS)
      return ts_file_timelines(track);
    mp4_scanner_t const scanner(
      *context_, buckets_file_create(context_, track.src, 0, UINT64_MAX));
    check_stored_subtitle_grid(*ism_, kind_, scanner, track.trak_.tkhd_.track_id_);
    std::vector<segment_times_t> const periods = read_fragment_times(
      *context_, scanner, track.trak_.tkhd_.track_id_,
      ism_->get_minimum_fragment_length_option(kind_), emsgs_,
      ism_->splice_media, ism_->time_signal);
    return timelines_of(periods, track);
  }

private:
  // A subtitle file is read whole and cut on the grid its backend serves.
  fragment_timelines_t subtitle_file_timelines(smil_switch_t const& track)
  {
    return timelines_of(subtitle_input_fragment_times(*context_, *ism_, track, kind_), track);
  }

  // A transport stream is read whole and cut where its backend cuts.
  fragment_timelines_t ts_file_timelines(smil_switch_t const& track)
  {
    std::vector<segment_times_t> periods;
    if(std::shared_ptr<ts_track_t const> const kept = load_kept_ts_track(*context_, track))
      periods = kept_ts_fragment_times(*context_, *ism_, *kept, kind_, emsgs_);
    else
      periods = ts_file_fragment_times(*context_, *ism_, read_ts_file_track(*context_, track),
                                       kind_, emsgs_);
    return timelines_of(periods, track);
  }

  fragment_timelines_t timelines_of(std::vector<segment_times_t> const& periods,
                                    smil_switch_t const& track)
  {
    uint32_t const timescale = track.trak_.mdia_.mdhd_.timescale_;
    time_span_t const window = convert_timescale(
      time_span_t(window_begin_, window_end_), 1000000, timescale);
    if(!ism_->vod2live)
      return timelines_in_window(periods, window, timescale);
    if(!loop_)
      loop_ = get_vod2live_loop(*context_, *ism_, kind_, track.src);
    return vod2live_timelines(periods, *loop_, window, timescale);
  }

  std::vector<emsg_t> emsgs_;
  /// The pass of every track, read with the first track's timelines.
  optional<vod2live_loop_t> loop_;
  /// Microseconds: since 1970 in vod2live mode, else presentation time.
  uint64_t window_begin_ = 0;
  /// UINT64_MAX: open.
  uint64_t window_end_ = UINT64_MAX;
};

} // namespace

std::unique_ptr<create_client_manifest>
create_client_manifest_mp4(mp4_process_context_t& context, ism_t& ism,
                           delivery_request_t delivery)
{
  return std::make_unique<client_manifest_mp4>(context, ism, delivery);
}

} // namespace trov
