// The media playlist model of one track selection: segments from the
// fragment timelines, their durations, key tags and date ranges.

#include "hls/media_playlist.h"

#include "core/mp4_exception.h"
#include "core/mp4_file_format.h"
#include "core/mp4_math.h"
#include "drm/cpix_hls_signaling.h"
#include "drm/cpix_provider.h"
#include "hls/gap_durations.h"
#include "hls/hls_dateranges.h"
#include "hls/hls_encryption.h"
#include "hls/master_playlist.h"
#include "hls/mpegts_mux.h"
#include "hls/playlist_tags.h"
#include "io/answer_sources.h"
#include "manifest/track_type.h"
#include "mp4/model/mp4_sample_time.h"
#include "mp4/model/sinf_schi.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>

namespace trov {
namespace hls {

namespace {

// The MPEG-TS clock of HLS segments starts ten seconds in, so that samples
// before the first one (B-frame composition offsets) stay positive.
constexpr uint64_t mpegts_shift = 900000;
constexpr uint64_t mpegts_wrap = uint64_t(1) << 33;

// The first playlist version that has EXT-X-I-FRAMES-ONLY.
constexpr uint32_t i_frames_min_version = 4;

// Calls f(start, duration) for every fragment of `timeline`, leaving out
// runs that stand for no fragment.
template<class F>
void for_each_segment(fragment_timeline_t const& timeline, F&& f)
{
  for(fragment_run_t const& run : timeline.times_)
  {
    if(run.repeat_ == empty_run_repeat)
      continue;
    uint64_t t = run.t_;
    for(uint64_t i = 0; i <= run.repeat_; ++i, t += run.d_)
      f(t, run.d_);
  }
}

// value / timescale rounded half up.
uint64_t round_seconds(uint64_t value, uint32_t timescale)
{
  uint64_t const q = value / timescale;
  uint64_t const r = value % timescale;
  return q + (2 * r >= timescale ? 1 : 0);
}

void check_segment_count(media_playlist_t const& playlist, std::size_t index,
                         fragment_timeline_t const& fragment_timeline)
{
  TROV_ASSERT(playlist.extinfs_.size() == index + fragment_timeline.size());
}

uint32_t get_live_target_duration(ism_t const& ism)
{
  frac32_t const length = ism.get_minimum_fragment_length(playout_format_hls);
  uint64_t n = length.x_;
  uint64_t d = length.y_;
  // Splice points may stretch a segment by half of its length.
  if(ism.timed_metadata && ism.splice_media)
  {
    n *= 3;
    d *= 2;
  }
  TROV_ASSERT(d != 0);
  uint64_t const r = (n + d / 2) / d;
  TROV_ASSERT(r <= std::numeric_limits<uint32_t>::max());
  return std::max<uint32_t>(static_cast<uint32_t>(r), 1);
}

timestamp_map_t get_timestamp_map(fragment_timeline_t const& timeline)
{
  uint64_t const s = timeline.get_start_time();
  uint32_t const timescale = timeline.timescale_;
  timestamp_map_t map;
  map.mpegts_ = (rescale_time(s, 90000u, timescale) + mpegts_shift) % mpegts_wrap;
  map.local_ = static_cast<int64_t>(rescale_time(s, 10000u, timescale) * 100);
  return map;
}

// Appends the segments of one timeline; returns the next sequence number.
uint64_t add_segments(media_playlist_t& playlist,
                      fragment_timeline_t const& timeline,
                      std::string const& segment_url, uint64_t sequence,
                      bool timed_metadata)
{
  uint32_t const timescale = timeline.timescale_;
  uint64_t time = timeline.times_.empty() ? 0 : timeline.times_.front().t_;
  bool new_period = true;
  for(fragment_run_t const& run : timeline.times_)
  {
    bool discontinuity = false;
    if(run.t_ != time)
    {
      discontinuity = true;
      new_period = true;
    }
    time = run.t_;
    if(run.repeat_ == empty_run_repeat)
      continue;
    for(uint64_t i = 0; i <= run.repeat_; ++i)
    {
      extinf_t segment;
      segment.discontinuity_ = discontinuity;
      discontinuity = false;
      if(new_period)
      {
        uint64_t const pdt = rescale_time(time, 1000000u, timescale);
        if(pdt > uint64_t(wall_clock_epoch_us) || timed_metadata)
          segment.program_date_time_ = static_cast<int64_t>(pdt);
        new_period = false;
      }
      if(run.d_ == 0)
      {
        segment.comments_.emplace_back("Media sequence discontinuity");
        segment.gap_ = true;
      }
      segment.uri_ = make_segment_uri(segment_url, sequence);
      playlist.extinfs_.push_back(std::move(segment));
      ++sequence;
      time += run.d_;
    }
  }
  return sequence;
}

// Gives the gap segments of every timeline their shares of their holes,
// a trailing gap the hole up to the next timeline's start.
void set_all_gap_durations(media_playlist_t& playlist,
                           std::vector<fragment_timeline_t> const& list,
                           bool whole_seconds)
{
  std::size_t index = 0;
  for(std::size_t k = 0; k != list.size(); ++k)
  {
    uint64_t const next_start = k + 1 != list.size() && !list[k + 1].empty()
                                  ? list[k + 1].get_start_time() : UINT64_MAX;
    set_gap_durations(playlist, index, list[k], next_start, whole_seconds);
    index += list[k].size();
  }
}

// Transport-stream segments refuse a track that they would carry clear
// under the METHOD of their key tags; the playlist refuses it already, so
// that no player is sent a playlist whose segments all fail.
void check_segment_methods(media_playlist_t const& playlist,
                           std::vector<smil_switch_t> const& tracks)
{
  std::set<std::string> methods;
  for(extinf_t const& segment : playlist.extinfs_)
  {
    for(hls_signaling_data_t const& signaling : segment.keys_)
      methods.insert(signaling.key_.method_);
  }
  for(std::string const& method : methods)
  {
    for(smil_switch_t const& track : tracks)
      check_mpegts_track_encryption(method, track.trak_);
  }
}

} // namespace

void set_durations_flt(media_playlist_t& playlist, std::size_t index,
                       fragment_timeline_t const& fragment_timeline)
{
  check_segment_count(playlist, index, fragment_timeline);
  uint32_t const timescale = fragment_timeline.timescale_;
  std::size_t i = index;
  for_each_segment(fragment_timeline, [&](uint64_t, uint64_t d) {
    playlist.extinfs_[i++].duration_ = rescale_time(d, 10000u, timescale) * 100;
  });
}

std::vector<uint64_t> get_segment_durations(ism_t const& ism,
                                            fragment_timelines_t const& timelines, bool live)
{
  media_playlist_t playlist{url_t()};
  for(fragment_timeline_t const& timeline : timelines.timelines_)
  {
    std::size_t const index = playlist.extinfs_.size();
    // No URI is printed: any template will do.
    add_segments(playlist, timeline, "__Number__", 0, false);
    if(ism.hls_client_manifest_version < 3)
      set_durations_int(playlist, index, timeline, live);
    else
      set_durations_flt(playlist, index, timeline);
  }
  std::vector<uint64_t> durations;
  durations.reserve(playlist.extinfs_.size());
  for(extinf_t const& extinf : playlist.extinfs_)
    durations.push_back(extinf.duration_);
  return durations;
}

void set_durations_int(media_playlist_t& playlist, std::size_t index,
                       fragment_timeline_t const& fragment_timeline, bool live)
{
  check_segment_count(playlist, index, fragment_timeline);
  uint32_t const timescale = fragment_timeline.timescale_;
  TROV_ASSERT(timescale != 0);
  uint64_t position = fragment_timeline.empty() ? 0
                                                : fragment_timeline.get_start_time();
  std::size_t i = index;
  for_each_segment(fragment_timeline, [&](uint64_t t, uint64_t d) {
    extinf_t& segment = playlist.extinfs_[i++];
    if(segment.gap_)
      return;
    uint64_t seconds;
    if(live)
    {
      seconds = std::max<uint64_t>(round_seconds(d, timescale), 1);
    }
    else
    {
      if(segment.discontinuity_)
        position = t;
      uint64_t const end = t + d;
      seconds = position >= end
        ? 1 : std::max<uint64_t>(round_seconds(end - position, timescale), 1);
      position += seconds * timescale;
    }
    segment.duration_ = seconds * 1000000;
  });
}

void add_segment_keys(media_playlist_t& playlist, std::size_t index,
                      trak_t const& trak,
                      cpix::cpix_evaluator_t const& evaluator,
                      ism_t const& ism,
                      fragment_timeline_t const& timeline, uint32_t timescale,
                      std::array<uint8_t, 32> const& digest,
                      drm_deduplicator_t& deduplicator)
{
  scaled_timespan_t const span(
    scaled_time_t{timeline.get_start_time(), timescale},
    scaled_time_t{timeline.get_end_time(), timescale});

  std::vector<cpix::timespan_result_t> periods;
  if(!is_protected(trak))
  {
    periods = evaluator.evaluate_timespans(trak, span, ism.allow_unencrypted);
    for(cpix::timespan_result_t const& period : periods)
    {
      if(period.result_)
        require_cek(ism, playout_format_hls, period.result_->kid_, period.result_->cek_);
    }
  }
  else
  {
    cpix::timespan_result_t whole;
    whole.timespan_ = span;
    whole.result_ = evaluator.evaluate_kid(
      get_default_kid(trak.get_sample_entry(1)), ism.allow_unencrypted);
    periods.push_back(std::move(whole));
  }

  uint64_t const digest_head = get_digest_head(digest);
  std::size_t period = 0;
  bool have_period = false;
  std::unique_ptr<encryption_context_t> context;
  std::size_t i = index;
  for_each_segment(timeline, [&](uint64_t t, uint64_t) {
    scaled_time_t const start{t, timescale};
    std::size_t found = period;
    while(found != periods.size() &&
          !(start < periods[found].timespan_.end_))
    {
      ++found;
    }
    TROV_ASSERT(found != periods.size());
    if(!have_period || found != period)
    {
      period = found;
      have_period = true;
      context.reset();
      if(periods[period].result_)
      {
        cpix::require_hls_signaling(ism, *periods[period].result_);
        context = std::make_unique<encryption_context_t>(*periods[period].result_);
      }
    }

    extinf_t& segment = playlist.extinfs_[i];
    if(context)
    {
      // AES-128-CX derives every IV from the playlist's first number.
      uint64_t const sequence = context->get_method() == "AES-128-CX"
        ? playlist.media_sequence_ : playlist.media_sequence_ + i;
      playlist.version_ = std::max(playlist.version_, context->get_version());
      deduplicator.set_signalings(
        context->get_media_signalings(sequence, digest_head));
    }
    else
    {
      deduplicator.reset();
    }
    segment.keys_ = deduplicator.next();
    ++i;
  });
}

void write_media_playlist(bucket_writer& writer,
                          mp4_process_context_t const& context,
                          ism_t const& ism,
                          optional<cpix::cpix_t> const& cpix,
                          url_t const& segment_url,
                          create_client_manifest& builder,
                          fragment_timelines_t const& timelines,
                          bool i_frames_only,
                          std::array<uint8_t, 32> const& digest,
                          std::vector<emsg_t> const& events)
{
  TROV_ASSERT(!builder.get_tracks().empty());
  smil_switch_t const& first_track = builder.get_tracks().front();
  bool const live = builder.is_live_;
  std::vector<fragment_timeline_t> const& list = timelines.timelines_;

  media_playlist_t playlist{url_t()};
  playlist.version_ = ism.hls_client_manifest_version;
  // EXT-X-I-FRAMES-ONLY exists from version 4 on: players refuse it in an
  // older playlist, which a direct request of a version-1 presentation
  // would otherwise get.
  if(i_frames_only)
    playlist.version_ = std::max(playlist.version_, i_frames_min_version);
  playlist.i_frames_only_ = i_frames_only;
  playlist.endlist_ = !live || builder.is_ended_;
  if(live && builder.is_ended_)
    note_settled(context);

  std::vector<ext_x_daterange_t> const dateranges =
    list.empty() ? std::vector<ext_x_daterange_t>()
                 : get_dateranges(context, events, list.front().timescale_,
                                  ism.time_signal);

  if(live)
    playlist.target_duration_ = get_live_target_duration(ism);

  std::string const segment_text = quoted_uri_text(segment_url.to_string());
  // WebVTT segments are text, with no initialization section to map: a map
  // makes players take them for fragmented MP4 and parse nothing.
  if(ism.hls_trov && get_format_by_extension(segment_url.path_) != FILE_FORMAT_VTT)
    playlist.map_.uri_ = make_init_segment_uri(segment_text);

  if(!list.empty() && !list.front().empty())
    playlist.timestamp_map_ = get_timestamp_map(list.front());

  std::unique_ptr<cpix::cpix_evaluator_t> evaluator;
  uint64_t next_sequence = 0;
  if(!list.empty())
  {
    playlist.media_sequence_ = list.front().first_sequence_number_ + 1;
    next_sequence = playlist.media_sequence_;
    if(cpix && (is_video(first_track.trak_) || is_audio(first_track.trak_)))
      evaluator = std::make_unique<cpix::cpix_evaluator_t>(*cpix);
  }

  drm_deduplicator_t deduplicator;
  for(std::size_t k = 0; k != list.size(); ++k)
  {
    fragment_timeline_t const& timeline = list[k];
    std::size_t const index = playlist.extinfs_.size();
    // Numbers run on over all timelines: a break would renumber segments
    // that players already hold.
    uint64_t const sequence = timeline.first_sequence_number_ + 1;
    TROV_ASSERT(next_sequence == sequence);

    next_sequence = add_segments(playlist, timeline, segment_text, sequence,
                                 ism.timed_metadata);
    if(evaluator)
    {
      add_segment_keys(playlist, index, first_track.trak_, *evaluator,
                       ism, timeline, timeline.timescale_,
                       digest, deduplicator);
    }
    if(ism.hls_client_manifest_version < 3)
      set_durations_int(playlist, index, timeline, live);
    else
      set_durations_flt(playlist, index, timeline);
    add_dateranges(playlist, index, timeline, first_track.trak_, dateranges,
                   k == 0, k + 1 == list.size());
  }

  if(!ism.hls_trov)
    check_segment_methods(playlist, builder.get_tracks());

  // Every segment's duration, rounded, is within the target duration: a
  // segment of the grid can outlast it when the encoder's fragments do not
  // fit the grid. Gap segments, still of no duration here, last what the
  // hole does, within the target.
  uint32_t const longest = get_target_duration(playlist);
  playlist.target_duration_ = std::max(playlist.target_duration_, longest);
  set_all_gap_durations(playlist, list, ism.hls_client_manifest_version < 3);
  cap_gap_durations(playlist, playlist.target_duration_);
  drop_trailing_gaps(playlist);

  playlist.independent_segments_ = playlist.version_ > 2;
  if(playlist.version_ > 3)
  {
    if(!live)
      playlist.playlist_type_ = "VOD";
    else if(ism.dvr_window_length == 0)
      playlist.playlist_type_ = "EVENT";
  }

  write_media_playlist_text(writer, playlist, context.created_with_text());
}

} // namespace hls
} // namespace trov
