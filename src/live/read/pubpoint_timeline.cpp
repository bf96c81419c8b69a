#include "live/read/pubpoint_timeline.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "io/db_statement.h"
#include "manifest/fragment_grid_bound.h"
#include "manifest/splice_points.h"
#include "manifest/track_description.h"
#include "metadata/ism_metadata.h"
#include "mp4/mp4_sample_entry_codes.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace trov {

namespace {

/// Whether the minimum fragment length x/y seconds fixes a grid: it differs
/// from 0/1 (x * 1 against 0 * y).
bool has_fragment_grid(frac32_t const& length)
{
  return length.x_ != 0;
}

/// How far before the window the timeline reaches: four grid slots, else
/// 16 seconds.
uint64_t timeline_margin(uint32_t slot_ticks, uint32_t timescale)
{
  return slot_ticks != 0 ? 4 * uint64_t(slot_ticks) : 16 * uint64_t(timescale);
}

/// The select of the fragment times and durations of a track name, with
/// only the conditions that limit anything: the bounds let the
/// fragments_time index limit the rows read.
std::string fragment_timeline_sql(bool has_begin, bool has_end, bool by_bitrate)
{
  std::string sql =
    "select fragments.time, fragments.duration from fragments inner join streams on "
    "streams.id = fragments.stream_id";
  sql += " where";
  if(has_begin)
    sql += " time>=?";
  if(has_end)
    sql += has_begin ? " and time<?" : " time<?";
  sql += has_begin || has_end ? " and streams.track_name=?" : " streams.track_name=?";
  if(by_bitrate)
    sql += " and streams.system_bitrate=?";
  sql += " group by time order by time asc";
  return sql;
}

/// HDS and the archive listing name one bitrate of the track; the others
/// take every stream of the track name.
bool selects_by_bitrate(delivery_request_t delivery)
{
  return delivery == playout_format_hds ||
         delivery == delivery_pubpoint_archive;
}

/// A window bound as the statement compares it. Times are stored as signed
/// 64-bit integers; a bound beyond them (a time a request asked for) would
/// wrap negative and turn "time>=?" into a read of every row, "time<?" into
/// none, so it is held at the largest one.
int64_t stored_time_bound(uint64_t time)
{
  return static_cast<int64_t>(
    std::min<uint64_t>(time, std::numeric_limits<int64_t>::max()));
}

/// t + d <= begin, without overflowing for a stored time near the top.
bool ends_by(uint64_t t, uint64_t d, uint64_t begin)
{
  return d <= begin && t <= begin - d;
}

bool splits_at_splice_points(ism_t const& ism, trak_t const& trak,
                             delivery_request_t delivery)
{
  return ism.timed_metadata && ism.splice_media &&
         delivery != delivery_pubpoint_archive &&
         trak.mdia_.hdlr_.handler_type_ != fourcc::meta;
}

} // namespace

uint32_t grid_slot_ticks(frac32_t const& length, uint32_t timescale,
                         std::string const& track_name)
{
  if(!has_fragment_grid(length))
    return 0;
  uint64_t const ticks = uint64_t(timescale) * length.x_ / length.y_;
  if(ticks > std::numeric_limits<uint32_t>::max())
    throw exception(TROV_400, "minimum fragment length " + std::to_string(length.x_) +
                                "/" + std::to_string(length.y_) + " s of track " +
                                track_name + " exceeds 32 bits at timescale " +
                                std::to_string(timescale));
  return rescale_time(timescale, length);
}

fragment_timelines_t construct_timeline(mp4_process_context_t& context, db_t& db,
                                        ism_t const& ism, trak_t const& trak,
                                        std::string const& track_name,
                                        uint32_t bitrate, time_span_t& window,
                                        delivery_request_t delivery,
                                        std::vector<emsg_t> const& events)
{
  uint32_t const timescale = trak.mdia_.mdhd_.timescale_;
  if(timescale == 0)
    throw exception(TROV_415, "track " + track_name + ": media timescale 0");
  frac32_t const grid = ism.get_minimum_fragment_length(delivery);
  uint64_t const margin =
    timeline_margin(grid_slot_ticks(grid, timescale, track_name), timescale);
  window.first = window.first > margin ? window.first - margin : 0;

  fragment_timeline_t timeline = select_fragment_timeline(
    track_name, bitrate, window, timescale, db, delivery, margin);
  if(!timeline.empty() && has_fragment_grid(grid))
  {
    // The grid makes one entry per slot, filled or not: its size is set by
    // the request, not by what was stored, and is refused before any is made.
    check_fragment_grid_size(ism, delivery, grid, timeline.get_start_time(),
                             timeline.get_end_time(), timescale);
    timeline = resample_fragment_timeline(timeline, grid);
  }

  fragment_timelines_t result;
  if(!timeline.empty() && splits_at_splice_points(ism, trak, delivery))
    result = splice_timeline(timeline, context, ism, trak, events);
  else
    result.timelines_.push_back(std::move(timeline));
  if(has_fragment_grid(grid))
    check_timeline_sequences(result);
  return result;
}

fragment_timeline_t select_fragment_timeline(std::string const& track_name,
                                             uint32_t bitrate,
                                             time_span_t const& window,
                                             uint32_t timescale, db_t& db,
                                             delivery_request_t delivery,
                                             uint64_t margin)
{
  bool const has_begin = window.first > margin;
  bool const has_end = window.second != UINT64_MAX;
  bool const by_bitrate = selects_by_bitrate(delivery);
  db_statement_t select(db, fragment_timeline_sql(has_begin, has_end, by_bitrate));
  // The statement reaches back one more margin, so that a fragment that
  // straddles the widened begin is found by its start.
  if(has_begin)
    select << stored_time_bound(window.first - margin);
  if(has_end)
    select << stored_time_bound(window.second);
  select << track_name;
  if(by_bitrate)
    select << bitrate;

  fragment_timeline_t timeline;
  timeline.timescale_ = timescale;
  while(select.step())
  {
    uint64_t t = 0;
    uint64_t d = 0;
    select >> t >> d;
    if(!ends_by(t, d, window.first))
      timeline.add(t, d);
  }
  return timeline;
}

fragment_timelines_t splice_timeline(fragment_timeline_t const& timeline,
                                     mp4_process_context_t& context,
                                     ism_t const& ism, trak_t const& trak,
                                     std::vector<emsg_t> const& events)
{
  uint32_t const audio_frame = trak.mdia_.hdlr_.handler_type_ == fourcc::soun
                                 ? get_audio_frame_duration(trak)
                                 : 0;
  std::vector<uint64_t> splice_times;
  if(ism.splice_media)
    splice_times = scte::get_splice_times(context, events, timeline.timescale_,
                                          ism.time_signal);
  if(audio_frame != 0 && !timeline.empty())
    align_splice_points(timeline, splice_times, audio_frame);
  fragment_timeline_t const cut =
    splice_times.empty() ? timeline : split_fragment_timeline(timeline, splice_times);
  fragment_timelines_t result = split_fragment_timeline_at_times(cut, splice_times);
  // Readers expect one timeline at least, even when cutting left no fragment.
  if(result.timelines_.empty())
    result.timelines_.push_back(cut);
  return result;
}

void check_timeline_sequences(fragment_timelines_t const& timelines)
{
  std::vector<fragment_timeline_t> const& list = timelines.timelines_;
  for(std::size_t i = 1; i < list.size(); ++i)
  {
    uint64_t const sequence = list[i - 1].first_sequence_number_ + list[i - 1].size();
    TROV_ASSERT(sequence == list[i].first_sequence_number_);
  }
}

} // namespace trov
