/*
 * Turns timed event messages into EXT-X-DATERANGE lines in three steps that share the
 * ext_x_daterange_t record. get_dateranges builds and sorts the records in the timescale it is
 * given, add_dateranges walks them once beside the segment timeline and attaches them to segments
 * or to the playlist, and write_daterange renders one record as text. The middle step converts
 * times to microseconds, which the last step relies on, so a record must be placed before it is
 * written. A negative duration means that there is none. get_target_duration stands apart and
 * reads only segment lengths.
 */
#include "hls/hls_dateranges.h"

#include "core/mp4_exception.h"
#include "core/mp4_math.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "manifest/track_description.h"
#include "manifest/track_type.h"
#include "mp4/scheme_id.h"

#include <algorithm>
#include <limits>

namespace trov {
namespace hls {

namespace {

constexpr uint64_t microseconds_per_second = 1000000;

int64_t to_signed_duration(uint64_t duration)
{
  // A duration beyond the signed range cannot be told from "none".
  TROV_ASSERT_CODE(TROV_415,
                   duration <= uint64_t(std::numeric_limits<int64_t>::max()) &&
                     "Event duration out of range");
  return static_cast<int64_t>(duration);
}

// A track-timescale range as the playlist holds it: microseconds since
// 1970 and a duration in whole 100 microseconds.
ext_x_daterange_t to_playlist_time(ext_x_daterange_t daterange,
                                   uint32_t timescale)
{
  daterange.time_ =
    rescale_time(daterange.time_, microseconds_per_second, timescale);
  // A negative duration passes through unchanged, as the cast to uint64_t below would turn it into
  // a huge length.
  if(daterange.duration_ >= 0)
  {
    // Counting in units of 100 microseconds drops finer digits: 180180 ticks at timescale 90000
    // are 20020 units, which gives 2002000 microseconds.
    daterange.duration_ = to_signed_duration(
      rescale_time(static_cast<uint64_t>(daterange.duration_), 10000,
                   timescale) *
      100);
  }
  return daterange;
}

// A quoted-string attribute value cannot hold these (RFC 8216, 4.2); one
// that did would end the value early or start a new playlist line.
void check_quotable(std::string const& value, char const* attribute)
{
  if(value.find_first_of("\"\r\n") != std::string::npos)
  {
    // HLS quoted strings have no escape sequence, so such a value is refused instead of altered.
    throw exception(TROV_415, std::string("Invalid character in ") +
                                attribute + " of EXT-X-DATERANGE");
  }
}

// The separator is part of `name`: the first attribute is passed as ID, later ones with a leading
// comma. The value is not checked here, so free text has to pass check_quotable first.
void write_quoted(std::string& line, char const* name, std::string const& value)
{
  line += name;
  line += "=\"";
  line += value;
  line += '"';
}

void write_hex(std::string& line, char const* name,
               optional<bytes_t> const& bytes)
{
  if(!bytes)
    return;
  line += name;
  line += "=0x";
  line += encode(*bytes);
}

} // namespace

uint32_t get_target_duration(media_playlist_t const& playlist)
{
  uint64_t target = 1;
  for(extinf_t const& extinf : playlist.extinfs_)
  {
    // Adding half a second before the division rounds to nearest: 6500000 gives 7 and 6499999
    // gives 6. A segment of 400000 gives 0, which the starting value of 1 overrides, as it does
    // for an empty playlist.
    uint64_t const seconds = (extinf.duration_ + microseconds_per_second / 2) /
                             microseconds_per_second;
    target = std::max(target, seconds);
  }
  TROV_ASSERT(target <= std::numeric_limits<uint32_t>::max());
  return static_cast<uint32_t>(target);
}

std::vector<ext_x_daterange_t>
get_dateranges(mp4_process_context_t const& context,
               std::vector<emsg_t> const& events, uint32_t timescale,
               std::set<uint32_t> const& splice_types)
{
  std::vector<ext_x_daterange_t> dateranges;
  for(emsg_t const& event : events)
  {
    if(event.scheme_id_uri == nielsen_id3_scheme.scheme_id_uri)
      continue;
    if(scte::is_scte35_scheme(event.scheme_id_uri))
    {
      // The splice code gets the list itself and adds to it directly, so this branch bypasses the
      // timescale check and the one-range-per-event mapping below.
      scte::add_hls_splice_info(dateranges, context, event, timescale,
                                splice_types);
      continue;
    }
    TROV_ASSERT_CODE(TROV_415,
                     event.timescale_ != 0 && "Event message without timescale");
    ext_x_daterange_t daterange;
    daterange.id_ = std::to_string(event.id_);
    daterange.class_ = event.scheme_id_uri;
    daterange.type_ = daterange_planned;
    daterange.time_ =
      rescale_time(event.presentation_time_, timescale, event.timescale_);
    // UINT64_MAX counts as an unknown duration and leaves duration_ at its default instead of
    // being rescaled as a length.
    if(event.event_duration_ != UINT64_MAX)
    {
      daterange.duration_ = to_signed_duration(
        rescale_time(event.event_duration_, timescale, event.timescale_));
    }
    daterange.message_data_ = event.message_data_;
    dateranges.push_back(std::move(daterange));
  }
  // add_dateranges moves a single iterator forward through this list, so it depends on the order.
  std::stable_sort(dateranges.begin(), dateranges.end());
  return dateranges;
}

void add_dateranges(media_playlist_t& playlist, std::size_t index,
                    fragment_timeline_t const& fragment_timeline, trak_t const& trak,
                    std::vector<ext_x_daterange_t> const& dateranges,
                    bool include_earlier, bool attach_trailing)
{
  // The segments of this timeline must already be in the playlist, as the last ones; ranges are
  // attached to them by position.
  TROV_ASSERT(playlist.extinfs_.size() == index + fragment_timeline.size());
  uint64_t const start = fragment_timeline.get_start_time();
  uint32_t const timescale = fragment_timeline.timescale_;

  // An event on an audio track may fall up to one frame before the segment
  // that holds its sample, since audio segments end on frame boundaries.
  uint64_t const slack = is_audio(trak) ? get_audio_frame_duration(trak) : 0;

  // This iterator runs on through all three loops below, so a range is placed at most once.
  auto next = dateranges.begin();
  // With a slack of 1024 and a first segment at 96000, a range at 95000 counts as 96024 and stays
  // for that segment; one at 94000 is earlier.
  for(; next != dateranges.end() && next->time_ + slack < start; ++next)
  {
    if(include_earlier)
      playlist.dateranges_.push_back(to_playlist_time(*next, timescale));
  }

  std::size_t position = index;
  for(fragment_run_t const& run : fragment_timeline.times_)
  {
    // A run whose repeat count is unknown (open-ended) has no segments to
    // hold ranges.
    if(run.repeat_ == std::numeric_limits<uint32_t>::max())
      continue;
    uint64_t t = run.t_;
    // repeat_ counts the segments after the first, so a value of 2 covers three segments.
    for(uint64_t i = 0; i <= run.repeat_; ++i, ++position, t += run.d_)
    {
      uint64_t const end = t + run.d_;
      // The slack applies at each segment end too: with 1024, a range at 191000 passes over a
      // segment ending at 192000 and goes to the next one.
      for(; next != dateranges.end() && next->time_ + slack < end; ++next)
      {
        TROV_ASSERT(position < playlist.extinfs_.size());
        playlist.extinfs_[position].dateranges_.push_back(
          to_playlist_time(*next, timescale));
      }
    }
  }

  // Until the playlist has ended, a later segment may still take the remaining ranges, so they are
  // left unplaced.
  if(playlist.endlist_ && attach_trailing && !playlist.extinfs_.empty())
  {
    for(; next != dateranges.end(); ++next)
    {
      playlist.extinfs_.back().dateranges_.push_back(
        to_playlist_time(*next, timescale));
    }
  }
}

std::string write_daterange(ext_x_daterange_t const& daterange)
{
  check_quotable(daterange.id_, "ID");
  check_quotable(daterange.class_, "CLASS");

  bool const has_duration = daterange.duration_ >= 0;
  uint64_t const duration =
    has_duration ? static_cast<uint64_t>(daterange.duration_) : 0;

  std::string line = "#EXT-X-DATERANGE:";
  write_quoted(line, "ID", daterange.id_);
  if(!daterange.class_.empty())
    write_quoted(line, ",CLASS", daterange.class_);

  // For a planned range time_ is the start, while for an end range it is the end and the start is
  // derived: time_ 30000000 with duration 10000000 starts at 20000000.
  if(daterange.type_ == daterange_planned)
  {
    write_quoted(line, ",START-DATE", to_iso8601(daterange.time_));
  }
  else if(daterange.type_ == daterange_end)
  {
    // A range that would have begun before 1970 has no start date to give.
    if(has_duration && duration <= daterange.time_)
      write_quoted(line, ",START-DATE", to_iso8601(daterange.time_ - duration));
    write_quoted(line, ",END-DATE", to_iso8601(daterange.time_));
  }
  else if(has_duration)
  {
    write_quoted(line, ",START-DATE", to_iso8601(daterange.time_));
  }

  if(has_duration)
  {
    line += daterange.type_ == daterange_planned ? ",PLANNED-DURATION="
                                                 : ",DURATION=";
    line += to_decimal_seconds(duration);
  }

  write_hex(line, ",SCTE35-CMD", daterange.scte35_cmd_);
  write_hex(line, ",SCTE35-OUT", daterange.scte35_out_);
  write_hex(line, ",SCTE35-IN", daterange.scte35_in_);

  if(daterange.message_data_)
  {
    // Base64 text contains no quotes or line breaks, so it needs no check_quotable call.
    write_quoted(line, ",X-MESSAGE-DATA",
                 base64_encode_to_string(*daterange.message_data_));
  }
  return line;
}

} // namespace hls
} // namespace trov
