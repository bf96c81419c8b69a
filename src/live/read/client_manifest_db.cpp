// The presentation of a live publishing point, rebuilt for each request
// from its database: one track per stored stream track that the server
// manifest lists, whether the presentation still grows, when the answer
// goes stale, which window the client may see, and per track the fragment
// timeline inside that window.
#include "live/read/client_manifest_db.h"

#include "core/mp4_options.h"
#include "core/mp4_time.h"
#include "core/mp4_math.h"
#include "core/mp4_types.h"
#include "core/mp4_util.h"
#include "input/client_manifest_create.h"
#include "io/answer_sources.h"
#include "io/db.h"
#include "io/db_read_pool.h"
#include "live/pubpoint_arrival.h"
#include "live/read/pubpoint.h"
#include "live/read/pubpoint_events.h"
#include "live/read/pubpoint_stored_rate.h"
#include "live/read/pubpoint_timeline.h"
#include "live/read/pubpoint_window.h"
#include "live/stream_row.h"
#include "manifest/track_description.h"
#include "manifest/track_naming.h"
#include "mp4/model/mp4_sample_time.h"
#include "mp4/model/mp4_track.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace trov {

namespace {

constexpr uint64_t no_expiry = UINT64_MAX;

// One stream row with the track model of its stored trak.
struct db_stream_t
{
  stream_row_t row_;
  trak_t trak_;

  bool is_timed() const { return !is_meta(trak_); }
  bool is_running() const { return row_.state_ == 0; }
  uint32_t media_timescale() const { return trak_.mdia_.mdhd_.timescale_; }
  // The stream time as the row counts it.
  scaled_time_t row_end() const { return {row_.duration_, row_.timescale_}; }
};

std::vector<db_stream_t> load_db_streams(db_t& db)
{
  std::vector<db_stream_t> streams;
  for(stream_row_t& row : load_streams(db))
  {
    // Every time of a stream is divided by its timescale.
    if(row.timescale_ == 0)
      throw exception(TROV_415, "Stream " + row.name_ + " (track_id=" +
                                  std::to_string(row.track_id_) +
                                  ") has timescale 0");
    trak_t trak = get_stream_trak_model(row);
    streams.push_back(db_stream_t{std::move(row), std::move(trak)});
  }
  return streams;
}

// A stream that ended more than the DVR window before the stored end; text
// and metadata tracks stay, as they are sparse.
bool ended_before_dvr_window(db_stream_t const& stream, uint32_t dvr_window_length,
                             scaled_time_t const& stored_end)
{
  if(is_text(stream.trak_) || !stream.is_timed())
    return false;
  // (duration + dvr * T) * S < E * T, all in 128 bits: the sum may pass 64.
  using wide_t = unsigned __int128;
  wide_t const timescale = stream.media_timescale();
  wide_t const reach = wide_t(stream.row_.duration_) + dvr_window_length * timescale;
  return reach * stored_end.timescale_ < wide_t(stored_end.time_) * timescale;
}

bool listed_in_manifest(db_stream_t const& stream, ism_t const& ism)
{
  return std::any_of(ism.tracks_.begin(), ism.tracks_.end(),
                     [&stream](smil_switch_t const& track) {
                       return stream.row_.track_name_ == get_track_name(track);
                     });
}

bool stream_matches_track(db_stream_t const& stream, smil_switch_t const& track)
{
  return stream.row_.track_id_ == track.trak_.tkhd_.track_id_ &&
         stream.row_.name_ == basename(track.src.path_) &&
         stream.row_.track_name_ == get_track_name(track);
}

// Like fragment_timelines_t::clamp_end, but every trailing fragment that
// runs past `end` goes: streams of one track name from two encoders may
// overlap, so the one before the last may run past it too.
void drop_fragments_past(fragment_timelines_t& timelines, uint64_t end)
{
  while(!timelines.timelines_.empty() && !timelines.timelines_.back().empty() &&
        timelines.timelines_.back().get_end_time() > end)
    timelines.remove_end();
}

// Every fragment that begins at or after `from` goes (UINT64_MAX: none).
void drop_fragments_from(fragment_timelines_t& timelines, uint64_t from)
{
  while(!timelines.timelines_.empty() && !timelines.timelines_.back().empty() &&
        timelines.timelines_.back().get_last_start_time() >= from)
    timelines.remove_end();
}

uint64_t expiry_of(stream_row_t const& row)
{
  return static_cast<uint64_t>(std::max<int64_t>(row.expires_at_, 0));
}

/// The builder of a live publishing point's presentation.
class client_manifest_db : public create_client_manifest
{
public:
  client_manifest_db(mp4_process_context_t& context, ism_t& ism, delivery_request_t delivery)
    : create_client_manifest(context, ism, delivery),
      // Read-only (neither write nor create): a reader takes no lock that
      // ingest would wait for, and a missing database stays missing. Kept
      // connections spare every manifest the opening of the file.
      db_(db_read_pool().borrow(ism.get_database_url()))
  {
    // Before the first read: an answer kept with the mark is stale after
    // any commit that this read could have missed.
    note_database_read(context, *db_);
  }

  void collect_tracks() override
  {
    std::vector<db_stream_t> streams = load_db_streams(*db_);
    if(streams.empty())
      return;
    scaled_time_t stored_end = take_stream_timing(streams);
    note_stream_anchors(streams);
    leave_out_streams(streams, stored_end);
    uint64_t const earliest_expiry = extend_to_running_streams(streams, stored_end);
    add_stream_tracks(streams);
    add_caption_tracks();
    sort_tracks(tracks_);
    if(earliest_expiry != no_expiry)
      expires_ = earliest_expiry;
    if(kind_ == delivery_pubpoint_archive)
      return;
    if(waits_for_a_track(streams))
      stored_end = scaled_time_t{0, 1};
    set_window(stored_end);
    // A window that begins after the stored end lists no fragment to carry
    // events, and a requested begin far beyond it would overflow when the
    // range is converted to a metadata track's timescale.
    if(compare_scaled_time(window_begin_, stored_end) <= 0)
      events_ = load_window_events();
  }

  std::vector<emsg_t> get_event_messages() override { return events_; }

  fragment_timelines_t get_fragment_timelines(smil_switch_t const& track) override
  {
    uint32_t const timescale = track.trak_.mdia_.mdhd_.timescale_;
    time_span_t const window = track_window(timescale);
    fragment_timelines_t timelines = read_timelines(track, window);
    // The timeline is read from before the window (for the grid); the
    // client sees from the window's begin.
    fragment_timelines_t const read = timelines;
    timelines.clamp_begin(window.first);
    if(window.second != UINT64_MAX)
      clamp_window_end(timelines, window.second, timescale);
    if(is_empty(timelines) && kind_ == playout_format_hls && is_live_ && !is_ended_)
      timelines = last_stored_segment(track, read, window);
    // DASH players reckon a live segment's availability from the wall
    // clock, and cross from one encoder's push to the next only between
    // Periods. An ended point's whole archive (asked for without a range)
    // keeps the Periods it was listed in.
    request_selection_t const asked = get_request_selection(*context_);
    bool const whole_archive = is_ended_ && asked.begin_ == mp4_options_time_unset &&
                               asked.end_ == mp4_options_time_unset;
    if(kind_ == playout_format_mpd && (is_live_ || whole_archive))
    {
      encoder_cuts_t const& cuts = get_encoder_cuts();
      // A take-over that not every track has begun yet is listed once they
      // all have, in its own Period.
      drop_fragments_from(timelines, cuts.get_pending(timescale));
      std::string const name = get_track_name(track);
      timelines = cut_at_encoders(timelines, cuts.get_cuts(name, timescale), cuts.anchors_,
                                  cuts.get_first_start(name, timescale), cuts.first_of_point_);
    }
    return timelines;
  }

private:
  fragment_timelines_t read_timelines(smil_switch_t const& track, time_span_t window)
  {
    return construct_timeline(*context_, *db_, *ism_, track.trak_, get_track_name(track),
                              get_sample_entry_avg_bitrate(track.trak_), window, kind_,
                              events_);
  }

  static bool is_empty(fragment_timelines_t const& timelines)
  {
    return std::all_of(timelines.timelines_.begin(), timelines.timelines_.end(),
                       [](fragment_timeline_t const& timeline) { return timeline.empty(); });
  }

  // A live media playlist whose window holds nothing of its track yet (an
  // encoder back after an outage longer than the window, its audio a
  // moment after its video) lists the track's last stored segment: a
  // playlist only loses segments at its front, and one that answered a
  // player must not answer 404 the next time.
  fragment_timelines_t last_stored_segment(smil_switch_t const& track,
                                           fragment_timelines_t read,
                                           time_span_t const& window)
  {
    if(is_empty(read))
    {
      optional<fragment_arrival_t> const before =
        select_fragment_before(*db_, get_track_name(track), window.first);
      if(!before)
        return read;
      read = read_timelines(track, time_span_t(before->time_, window.second));
    }
    if(window.second != UINT64_MAX)
      clamp_window_end(read, window.second, track.trak_.mdia_.mdhd_.timescale_);
    // The last segment with media: the empty slots of a grid after it are
    // the hole, which the next segment closes.
    optional<uint64_t> last;
    for(fragment_timeline_t const& timeline : read.timelines_)
      for_each_fragment(timeline, [&last](uint64_t t, uint64_t d) {
        if(d != 0)
          last = optional<uint64_t>(t);
      });
    if(last)
      read.clamp_begin(*last + 1);
    return read;
  }

public:
  optional<std::vector<std::vector<uint64_t>>>
  get_stored_segment_bytes(std::vector<smil_switch_t const*> const& tracks,
                           fragment_timelines_t const& segments) override
  {
    std::vector<stored_track_t> stored;
    for(smil_switch_t const* track : tracks)
    {
      // Only a track of a stream row is stored.
      auto const row = stream_bitrates_.find(stream_key(*track));
      if(row == stream_bitrates_.end())
        return {};
      stored_track_t s;
      s.track_name_ = get_track_name(*track);
      s.system_bitrate_ = row->second;
      s.timescale_ = track->trak_.mdia_.mdhd_.timescale_;
      s.declared_ = get_sample_entry_avg_bitrate(track->trak_);
      stored.push_back(std::move(s));
    }
    return measure_stored_segment_bytes(*db_, stored, segments);
  }

private:
  // The stored end (the furthest stream time of the timed streams), the
  // newest update, and whether every timed stream has stopped. Metadata
  // neither extends the presentation nor holds it open.
  scaled_time_t take_stream_timing(std::vector<db_stream_t> const& streams)
  {
    is_ended_ = true;
    scaled_time_t stored_end{0, 1};
    for(db_stream_t const& stream : streams)
    {
      if(!stream.is_timed())
        continue;
      if(compare_scaled_time(stream.row_end(), stored_end) > 0)
        stored_end = stream.row_end();
      last_modified_ = std::max(last_modified_, stream.row_.updated_at_);
      if(stream.is_running())
        is_ended_ = false;
    }
    return stored_end;
  }

  // Streams that ended before the DVR window, and streams whose track name
  // the manifest does not list.
  void leave_out_streams(std::vector<db_stream_t>& streams,
                         scaled_time_t const& stored_end) const
  {
    uint32_t const dvr = ism_->dvr_window_length;
    bool const dvr_filter = dvr != 0 && kind_ != delivery_pubpoint_archive;
    ism_t const& ism = *ism_;
    streams.erase(std::remove_if(streams.begin(), streams.end(),
                                 [&](db_stream_t const& stream) {
                                   return (dvr_filter && ended_before_dvr_window(
                                                           stream, dvr, stored_end)) ||
                                          !listed_in_manifest(stream, ism);
                                 }),
                  streams.end());
  }

  // While live, the kept timed streams in their media timescales may reach
  // further; the earliest expiry of the running ones (no_expiry if none).
  uint64_t extend_to_running_streams(std::vector<db_stream_t> const& streams,
                                     scaled_time_t& stored_end) const
  {
    uint64_t earliest_expiry = no_expiry;
    if(kind_ == delivery_pubpoint_archive || is_ended_)
      return earliest_expiry;
    for(db_stream_t const& stream : streams)
    {
      if(!stream.is_timed())
        continue;
      scaled_time_t const end{stream.row_.duration_, stream.media_timescale()};
      if(compare_scaled_time(end, stored_end) > 0)
        stored_end = end;
      if(stream.is_running())
        earliest_expiry = std::min(earliest_expiry, expiry_of(stream.row_));
    }
    return earliest_expiry;
  }

  // One track per pair of a manifest record and a stream of its source,
  // track id and name: the stored track model with the record's attributes.
  void add_stream_tracks(std::vector<db_stream_t> const& streams)
  {
    for(smil_switch_t const& track : ism_->tracks_)
    {
      for(db_stream_t const& stream : streams)
      {
        if(!stream_matches_track(stream, track))
          continue;
        smil_switch_t const record = make_smil_switch(
          smil_attributes_t::from_smil_switch(url_t(track.src), track), stream.trak_);
        if(skip_track(record))
          continue;
        add_track(record);
        stream_bitrates_[stream_key(record)] = stream.row_.system_bitrate_;
      }
    }
  }

  // Whether an audio or video track of the request has stored nothing yet,
  // a moment (encoder_track_lag_us) after the others began: listed alone,
  // they would be what every player reads, which the missing one could no
  // longer join. Nothing is listed until then, in every output alike.
  bool waits_for_a_track(std::vector<db_stream_t> const& streams) const
  {
    if(is_ended_)
      return false;
    bool missing = false;
    int64_t began = INT64_MAX;
    for(db_stream_t const& stream : streams)
    {
      bool const requested =
        std::any_of(tracks_.begin(), tracks_.end(), [&stream](smil_switch_t const& track) {
          return stream_matches_track(stream, track);
        });
      if(!requested || (!is_audio(stream.trak_) && !is_video(stream.trak_)))
        continue;
      stream_row_t const& row = stream.row_;
      if(row.duration_ == 0)
        missing = true;
      else if(row.updated_at_ != 0)
        began = std::min(began, static_cast<int64_t>(row.updated_at_) -
                                  static_cast<int64_t>(rescale_time(row.duration_, 1000000,
                                                                    row.timescale_)));
    }
    return missing && began != INT64_MAX &&
           static_cast<int64_t>(get_current_time_us()) < began + encoder_track_lag_us;
  }

  // Captions are listed by the manifest, never ingested.
  void add_caption_tracks()
  {
    for(smil_switch_t const& track : ism_->tracks_)
    {
      if(is_caption_track(track.trak_) && !skip_track(track))
        add_track(track);
    }
  }

  // When media time 0 was live by the newest fragment of each track name:
  // the anchor of fragments stored before arrival times were recorded.
  void note_stream_anchors(std::vector<db_stream_t> const& streams)
  {
    for(db_stream_t const& stream : streams)
    {
      stream_row_t const& row = stream.row_;
      if(!stream.is_timed() || row.updated_at_ == 0)
        continue;
      int64_t const anchor =
        static_cast<int64_t>(row.updated_at_) -
        static_cast<int64_t>(rescale_time(row.duration_, 1000000, row.timescale_));
      auto const known = stream_anchors_.find(row.track_name_);
      if(known == stream_anchors_.end())
        stream_anchors_.emplace(row.track_name_, anchor);
      else
        known->second = std::max(known->second, anchor);
    }
  }

  // Found once per request from every audio and video track in the
  // window: all tracks must cut at the same take-overs.
  encoder_cuts_t const& get_encoder_cuts()
  {
    if(encoder_cuts_)
      return *encoder_cuts_;
    std::vector<track_stretches_t> tracks;
    for(smil_switch_t const& track : tracks_)
    {
      std::string const name = get_track_name(track);
      if((!is_audio(track.trak_) && !is_video(track.trak_)) ||
         std::any_of(tracks.begin(), tracks.end(),
                     [&name](track_stretches_t const& t) { return t.track_name_ == name; }))
        continue;
      uint32_t const timescale = track.trak_.mdia_.mdhd_.timescale_;
      time_span_t const window = track_window(timescale);
      auto const fallback = stream_anchors_.find(name);
      int64_t const fallback_anchor = fallback != stream_anchors_.end() ? fallback->second : 0;
      optional<fragment_arrival_t> const first = select_first_fragment(*db_, name);
      track_stretches_t stretches = find_track_stretches(
        *db_, name, timescale,
        select_fragment_arrivals(*db_, name, timescale, window.first, window.second), first,
        fallback_anchor);
      if(optional<int64_t> const anchor = get_point_anchor(first, timescale))
        live_origin_ = optional<int64_t>(live_origin_ ? std::max(*live_origin_, *anchor) : *anchor);
      // Video first: it decides where a take-over lies.
      if(is_video(track.trak_))
        tracks.insert(tracks.begin(), std::move(stretches));
      else
        tracks.push_back(std::move(stretches));
    }
    encoder_cuts_ =
      find_encoder_cuts(tracks, !is_ended_, static_cast<int64_t>(get_current_time_us()));
    return *encoder_cuts_;
  }

  void set_window(scaled_time_t const& stored_end)
  {
    request_selection_t const selection = get_request_selection(*context_);
    pubpoint_window_t const window = get_pubpoint_window(
      *ism_, kind_, stored_end, is_ended_, selection.begin_, selection.end_);
    window_begin_ = window.begin_;
    window_end_ = window.end_;
    is_live_ = window.is_live_;
    if(!is_live_)
      expires_ = 0;
  }

  // The events of [begin, end) in the begin's timescale.
  std::vector<emsg_t> load_window_events()
  {
    uint32_t const timescale = window_begin_.timescale_;
    time_span_t const range(window_begin_.time_,
                            rescale_window_time(window_end_.time_, timescale,
                                                window_end_.timescale_, false));
    return load_pubpoint_events(*context_, *ism_, range, timescale, kind_);
  }

  time_span_t track_window(uint32_t timescale) const
  {
    return time_span_t(
      rescale_window_time(window_begin_.time_, timescale, window_begin_.timescale_, true),
      rescale_window_time(window_end_.time_, timescale, window_end_.timescale_, true));
  }

  // A last fragment that does not complete its slot of the fragment grid is
  // not listed; while the presentation grows, neither is one that runs past
  // the window.
  void clamp_window_end(fragment_timelines_t& timelines, uint64_t end,
                        uint32_t timescale) const
  {
    frac32_t const length = ism_->get_minimum_fragment_length(kind_);
    if(length.x_ != 0)
      timelines.remove_incomplete_end(length.x_, length.y_, timescale);
    if(is_live_ && !is_ended_)
      drop_fragments_past(timelines, end);
  }

  // A track's stream row: its stream name and track id.
  static std::pair<std::string, uint32_t> stream_key(smil_switch_t const& track)
  {
    return {basename(track.src.path_), track.trak_.tkhd_.track_id_};
  }

  db_lease_t db_;
  // The bitrate of each added track's stream row, which selects its
  // fragments beside its track name.
  std::map<std::pair<std::string, uint32_t>, uint32_t> stream_bitrates_;
  scaled_time_t window_begin_{0, 1};
  /// UINT64_MAX: open.
  scaled_time_t window_end_{UINT64_MAX, 1};
  std::vector<emsg_t> events_;
  std::map<std::string, int64_t> stream_anchors_;
  optional<encoder_cuts_t> encoder_cuts_;
};

} // namespace

std::unique_ptr<create_client_manifest>
create_client_manifest_db(mp4_process_context_t& context, ism_t& ism,
                          delivery_request_t delivery)
{
  return std::make_unique<client_manifest_db>(context, ism, delivery);
}

void register_client_manifest_db()
{
  register_publishing_point_builder(&create_client_manifest_db);
}

} // namespace trov
