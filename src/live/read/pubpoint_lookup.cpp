// One fragment of a publishing-point track: the timeline is read afresh
// around the requested position, the fragment located on it, and its
// samples loaded through a recipe. The stream's status row, read just
// before, dates the fragment for the response's cache headers.
#include "live/read/pubpoint_lookup.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_util.h"
#include "io/db_statement.h"
#include "io/answer_sources.h"
#include "live/read/pubpoint_events.h"
#include "live/read/pubpoint_fragment_check.h"
#include "live/read/pubpoint_recipe.h"
#include "live/read/pubpoint_timeline.h"
#include "manifest/ism.h"

#include <algorithm>
#include <string>
#include <utility>

namespace trov {

namespace {

using lookup_wide_t = unsigned __int128;

constexpr uint64_t lookup_open_end = UINT64_MAX;
constexpr uint64_t lookup_us_per_second = 1000000;
// The timeline is read this many seconds past the requested fragment for
// every fragment of look-ahead (and one more): enough for fragments of up
// to a minute.
constexpr uint64_t lookahead_seconds_per_fragment = 60;
// How far back the recipe looks for a fragment overlapping the window.
constexpr uint64_t recipe_margin_seconds = 8;

uint32_t pubpoint_timescale(pubpoint_t const& pubpoint)
{
  return pubpoint.trak_.mdia_.mdhd_.timescale_;
}

uint64_t saturate_u64(lookup_wide_t value)
{
  return value > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(value);
}

// `ticks` of `timescale` in microseconds, truncated; exact for any 64-bit
// value (the product is taken in 128 bits).
uint64_t ticks_to_us(uint64_t ticks, uint32_t timescale)
{
  return saturate_u64(lookup_wide_t(ticks) * lookup_us_per_second / timescale);
}

// The wall-clock time of media time `at`, given that media time `now` was
// reached at `now_us`. A fragment stored after the status row was read
// lies past `now`: it is dated forward rather than wrapping around.
uint64_t wall_clock_at(uint64_t now_us, uint64_t now, uint64_t at,
                       uint32_t timescale)
{
  if(at >= now)
    return saturate_u64(lookup_wide_t(now_us) + ticks_to_us(at - now, timescale));
  uint64_t const back = ticks_to_us(now - at, timescale);
  return back < now_us ? now_us - back : 0;
}

// The end of the span the timeline is read over: (lookahead + 1) minutes
// past `begin`, open once it reaches the stored end. Taken in 128 bits: a
// 32-bit product of the look-ahead and a 10 MHz timescale would wrap from
// seven fragments on.
uint64_t lookahead_window_end(uint64_t begin, uint32_t lookahead_fragments,
                              uint32_t timescale, uint64_t duration)
{
  lookup_wide_t const span = lookup_wide_t(uint64_t(lookahead_fragments) + 1) *
                             timescale * lookahead_seconds_per_fragment;
  lookup_wide_t const end = lookup_wide_t(begin) + span;
  return end >= duration ? lookup_open_end : static_cast<uint64_t>(end);
}

std::string describe_stream(pubpoint_t const& pubpoint)
{
  return pubpoint.stream_.track_name_ + " @ " +
         to_decimal_u32(pubpoint.stream_.system_bitrate_);
}

// A position no fragment can take: its time lies beyond 64 bits.
[[noreturn]] void throw_beyond_range(pubpoint_t const& pubpoint,
                                     std::string const& what)
{
  throw exception(TROV_FRAGMENT_NOT_FOUND, "Fragment " + what + " of " +
                                             describe_stream(pubpoint) +
                                             " not found");
}

// Whether nothing at `begin` is only not there yet: Smooth Streaming asks
// for the very fragment due next; the numbered outputs ask for a slot of
// their grid that a running stream has not completed. Everything else at an
// empty position does not exist.
bool is_not_yet_available(pubpoint_t const& pubpoint, uint64_t begin,
                          stream_row_t const& status, delivery_request_t delivery)
{
  if(delivery == playout_format_iss)
    return begin == status.duration_;
  if(status.state_ != 0)
    return false;
  // Without a grid a fragment is due at the stored end itself.
  uint64_t const slot = std::max<uint64_t>(
    grid_slot_ticks(pubpoint.ism_->get_minimum_fragment_length(delivery),
                    pubpoint_timescale(pubpoint), pubpoint.stream_.track_name_),
    1);
  return lookup_wide_t(begin) + slot > status.duration_;
}

[[noreturn]] void throw_not_located(pubpoint_t const& pubpoint,
                                    time_span_t const& window,
                                    stream_row_t const& status,
                                    delivery_request_t delivery)
{
  std::string const where = " at " + to_decimal_u64(window.first) + "/" +
                            to_decimal_u32(pubpoint_timescale(pubpoint)) +
                            " of " + describe_stream(pubpoint);
  if(is_not_yet_available(pubpoint, window.first, status, delivery))
    throw exception(TROV_FRAGMENT_NOT_AVAILABLE,
                    "Fragment" + where + " not available yet");
  throw exception(TROV_FRAGMENT_NOT_FOUND, "Fragment" + where + " not found");
}

// Timelines without fragments carry no position; the lookups step over
// them.
void drop_empty_timelines(fragment_timelines_t& timelines)
{
  auto& list = timelines.timelines_;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](fragment_timeline_t const& timeline) {
                              return timeline.empty();
                            }),
             list.end());
}

// Smooth Streaming's look-ahead: the located fragment and up to
// `lookahead_fragments` following ones, each start once.
void fill_lookahead(mpd_times_t const& times, mpd_times_t::const_iterator at,
                    uint32_t lookahead_fragments, fragment_timeline_t& ahead)
{
  uint64_t const wanted = uint64_t(lookahead_fragments) + 1;
  mpd_times_t::const_iterator const end = times.end();
  while(at != end && ahead.size() < wanted)
  {
    ahead.add(at.start(), at.duration());
    ++at;
    at = times.skip_contiguous(at, end);
  }
}

// The samples of the located fragment; a row whose stored bytes are gone
// is a missing fragment.
sample_table_t load_fragment_samples(pubpoint_t& pubpoint, time_span_t const& window)
{
  uint64_t const margin = recipe_margin_seconds * pubpoint_timescale(pubpoint);
  uint64_t const from = window.first > margin ? window.first - margin : 0;
  std::shared_ptr<fragment_check_t const> check = stamp_fragments(pubpoint, from, window.second);
  std::unique_ptr<traf_t> const recipe =
    load_fragment_recipe(pubpoint, window, margin);
  if(!recipe || !recipe->opt_meta_.has_value() ||
     recipe->opt_meta_->iloc_.items_.size() <= 1)
    throw exception(TROV_FRAGMENT_MISSING,
                    "Fragment at " + to_decimal_u64(window.first) + " of " +
                      describe_stream(pubpoint) + " has no stored media");
  sample_table_t samples = load_recipe(*pubpoint.context_, *recipe);
  note_fragment_check(pubpoint, std::move(check), *recipe);
  return samples;
}

// Whether the answer describes the track as it is due to change without a
// fragment of its own changing: at the stored end (a successor, or the end
// of the stream, is still to come), with Smooth's look-ahead not yet full,
// or beside an event track (an event announced later may reach back).
bool is_provisional(pubpoint_t const& pubpoint, output_track_t const& track,
                    time_span_t const& window, stream_row_t const& status,
                    delivery_request_t delivery)
{
  if(window.second >= status.duration_)
    return true;
  if(delivery == playout_format_iss && status.state_ == 0 &&
     track.fragment_timeline_.size() != uint64_t(pubpoint.ism_->lookahead_fragments) + 1)
    return true;
  for(smil_switch_t const& record : pubpoint.ism_->tracks_)
  {
    if(is_meta(record.trak_))
      return true;
  }
  return false;
}

// When the archive segment holding `begin` is due to be purged.
uint64_t sunset_time(ism_t const& ism, uint64_t begin, stream_row_t const& status,
                     uint32_t timescale)
{
  uint64_t const segment_length = uint64_t(ism.archive_segment_length) * timescale;
  // A 32-bit segment number, as the archive's file names count them.
  uint32_t const segment = static_cast<uint32_t>(begin / segment_length);
  uint64_t const segment_start = uint64_t(segment) * segment_length;
  uint64_t const kept_us =
    (uint64_t(ism.archive_segment_length) + ism.get_max_archive_length()) *
    lookup_us_per_second;
  return saturate_u64(lookup_wide_t(kept_us) +
                      wall_clock_at(status.updated_at_, status.duration_,
                                    segment_start, timescale));
}

// Last-modified, and on a running stream sunset and expiry.
void set_cache_times(pubpoint_t const& pubpoint, output_track_t& track,
                     time_span_t const& window, stream_row_t const& status,
                     delivery_request_t delivery)
{
  ism_t const& ism = *pubpoint.ism_;
  uint32_t const timescale = pubpoint_timescale(pubpoint);
  track.last_modified_ =
    wall_clock_at(status.updated_at_, status.duration_, window.second, timescale);
  if(status.state_ != 0)
    return;

  if(ism.archive_segment_length != 0 && (!ism.archiving || ism.archive_length != 0))
    track.sunset_ = sunset_time(ism, window.first, status, timescale);

  fragment_timeline_t const& ahead = track.fragment_timeline_;
  if(delivery == playout_format_iss &&
     ahead.size() != uint64_t(ism.lookahead_fragments) + 1)
  {
    track.expires_ = track.last_modified_;
    if(!ahead.empty())
      track.expires_ = saturate_u64(
        lookup_wide_t(track.last_modified_) +
        ticks_to_us(ahead.get_end_time() - ahead.get_start_time(), timescale));
  }
}

} // namespace

mpd_times_t::const_iterator find_by_index_t::find(mpd_times_t const& times) const
{
  return times.find_by_index(index_);
}

mpd_times_t::const_iterator find_by_time_t::find(mpd_times_t const& times) const
{
  if(times.size_ == 0)
    return times.end();
  return times.find_by_time(time_, timescale_);
}

stream_row_t load_stream_status(pubpoint_t& pubpoint)
{
  stream_row_t const& stream = pubpoint.stream_;
  db_statement_t select(*pubpoint.db_,
                        "select state, updated_at, expires_at, duration from "
                        "streams where track_name=? and system_bitrate=? "
                        "order by duration desc limit 1");
  select << stream.track_name_ << stream.system_bitrate_;
  if(!select.step())
    throw exception(TROV_404, "Stream " + describe_stream(pubpoint) + " not found");
  stream_row_t status;
  int64_t expires_at = 0;
  select >> status.state_ >> status.updated_at_ >> expires_at >> status.duration_;
  status.expires_at_ = expires_at;
  return status;
}

fragment_timelines_t pubpoint_construct_timeline(pubpoint_t& pubpoint,
                                                 time_span_t window,
                                                 delivery_request_t delivery,
                                                 std::vector<emsg_t> const& events)
{
  return construct_timeline(*pubpoint.context_, *pubpoint.db_, *pubpoint.ism_,
                            pubpoint.trak_, pubpoint.stream_.track_name_,
                            pubpoint.stream_.system_bitrate_, window,
                            delivery, events);
}

sample_table_t pubpoint_get_offset_by_index(pubpoint_t& pubpoint, uint64_t index,
                                            delivery_request_t delivery,
                                            output_track_t& track)
{
  stream_row_t const status = load_stream_status(pubpoint);
  frac32_t const grid = pubpoint.ism_->get_minimum_fragment_length(delivery);
  // Only a fixed fragment duration numbers the fragments. A player can
  // still ask by number (a DASH segment name with a number) when the
  // manifest gives none: that names nothing, it is no server fault. The
  // texts name the client's number, which counts from 1 where `index`
  // counts from 0.
  if(grid.x_ == 0 || grid.y_ == 0)
    throw exception(TROV_404, "Fragment " + to_decimal_u64(index + 1) + " of " +
                                describe_stream(pubpoint) +
                                ": fragments are numbered only with a "
                                "minimum_fragment_length; ask by time");

  uint32_t const timescale = pubpoint_timescale(pubpoint);
  lookup_wide_t const begin =
    lookup_wide_t(index) * grid.x_ * timescale / grid.y_;
  if(begin > UINT64_MAX)
    throw_beyond_range(pubpoint, to_decimal_u64(index + 1));
  time_span_t window(static_cast<uint64_t>(begin), 0);
  window.second = lookahead_window_end(window.first,
                                       pubpoint.ism_->lookahead_fragments,
                                       timescale, status.duration_);
  return pubpoint_get_offset(pubpoint, track, find_by_index_t(index), window,
                             status, delivery);
}

sample_table_t pubpoint_get_offset_by_time(pubpoint_t& pubpoint, uint64_t time,
                                           uint32_t timescale, delivery_request_t delivery,
                                           output_track_t& track)
{
  TROV_ASSERT(timescale != 0);
  stream_row_t const status = load_stream_status(pubpoint);
  uint32_t const media = pubpoint_timescale(pubpoint);
  lookup_wide_t const begin = lookup_wide_t(time) * media / timescale;
  if(begin > UINT64_MAX)
    throw_beyond_range(pubpoint, "t=" + to_decimal_u64(time));
  time_span_t window(static_cast<uint64_t>(begin), 0);
  window.second = lookahead_window_end(
    window.first, pubpoint.ism_->lookahead_fragments, media, status.duration_);
  return pubpoint_get_offset(pubpoint, track,
                             find_by_time_t(time, timescale, media), window,
                             status, delivery);
}

sample_table_t pubpoint_get_offset(pubpoint_t& pubpoint, output_track_t& track,
                                   finder_t const& finder, time_span_t& window,
                                   stream_row_t const& status, delivery_request_t delivery)
{
  uint32_t const timescale = pubpoint_timescale(pubpoint);
  std::vector<emsg_t> events = load_pubpoint_events(
    *pubpoint.context_, *pubpoint.ism_, window, timescale, delivery);
  fragment_timelines_t timelines =
    pubpoint_construct_timeline(pubpoint, window, delivery, events);
  drop_empty_timelines(timelines);

  mpd_times_t const times(timelines);
  mpd_times_t::const_iterator const position = finder.find(times);
  if(position == times.end())
    throw_not_located(pubpoint, window, status, delivery);
  window = time_span_t(position.start(), position.start() + position.duration());

  if(delivery == playout_format_iss)
  {
    uint32_t const lookahead_fragments = pubpoint.ism_->lookahead_fragments;
    track.fragment_timeline_ = fragment_timeline_t();
    track.fragment_timeline_.timescale_ = timescale;
    fill_lookahead(times, position, lookahead_fragments, track.fragment_timeline_);
    // Without look-ahead asked for, a lone fragment is all there is to give.
    if(status.state_ == 0 && lookahead_fragments != 0 &&
       track.fragment_timeline_.size() == 1)
      throw exception(TROV_412, "not enough subsequent fragments available");
  }
  if(status.state_ != 0 && window.second == status.duration_)
    track.is_last_fragment_ = true;

  sample_table_t samples = load_fragment_samples(pubpoint, window);
  set_cache_times(pubpoint, track, window, status, delivery);
  if(is_provisional(pubpoint, track, window, status, delivery))
    note_provisional(*pubpoint.context_);
  samples.add_emsgs(std::move(events), window);
  return samples;
}

} // namespace trov
