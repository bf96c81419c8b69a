/*
 * Turns lists of event messages into ordered lists without repeats, and into DASH EventStream XML.
 * Removing repeats takes two sorts with the removal between them. Grouping sorts by stream, starts
 * a new stream wherever scheme, value or timescale changes, and moves the message data out of the
 * emptied input list into the streams that the writer later prints. Both paths compare direct
 * neighbours only, so each depends on the sort that runs just before it.
 */
#include "metadata/event_streams.h"

#include "core/mp4_math.h"
#include "core/mp4_time.h"
#include "core/three_way.h"
#include "metadata/scte35_xml.h"
#include "mp4/scheme_id.h"
#include "xml/mp4_xml.h"
#include "xml/mp4_xml_writer.h"

#include <algorithm>
#include <tuple>

namespace trov {

namespace {

constexpr char event_stream_namespace[] = "urn:mpeg:dash:schema:mpd:2011";
// Microseconds, used just for the readable time in the XML comment; the attributes keep the
// stream's own timescale.
constexpr uint32_t comment_timescale = 1000000;

// -1, 0 or 1 as a's time is before, equal to or after b's, exactly across
// the two timescales.
int compare_time(emsg_t const& a, emsg_t const& b)
{
  // Cross-multiplying avoids the rounding of a division, and 128 bits keep the products from
  // overflowing. Time 3 at timescale 2 against time 4 at timescale 3 gives 9 and 8, so a is the
  // later one (1.5 s against 1.33 s).
  uint128_t const x = mul128(a.presentation_time_, b.timescale_);
  uint128_t const y = mul128(b.presentation_time_, a.timescale_);
  return three_way(x, y);
}

// Time, duration and data are left out, so messages that differ only there count as repeats of one
// event.
bool same_stream_key(emsg_t const& a, emsg_t const& b)
{
  return static_cast<scheme_id_value_pair_t const&>(a) == b && a.id_ == b.id_;
}

// Scheme, value and id first, so that the repeats of one event follow each
// other with the earliest first.
bool before_by_id(emsg_t const& a, emsg_t const& b)
{
  int const scheme = scheme_id_value_pair_t::compare(a, b);
  if(scheme != 0)
    return scheme < 0;
  if(a.id_ != b.id_)
    return a.id_ < b.id_;
  int const time = compare_time(a, b);
  if(time != 0)
    return time < 0;
  // Among repeats at the same time the shorter duration, then the lesser data, comes first and
  // survives the removal.
  return std::tie(a.event_duration_, a.message_data_) <
         std::tie(b.event_duration_, b.message_data_);
}

bool before_by_stream(emsg_t const& a, emsg_t const& b)
{
  int const scheme = scheme_id_value_pair_t::compare(a, b);
  if(scheme != 0)
    return scheme < 0;
  // The timescale goes ahead of the time: raw times are then compared only within one timescale,
  // and the events of one stream lie side by side.
  return std::tie(a.timescale_, a.presentation_time_, a.event_duration_, a.id_,
                  a.message_data_) <
         std::tie(b.timescale_, b.presentation_time_, b.event_duration_, b.id_,
                  b.message_data_);
}

// Takes the message data out of `event`; its scheme, value and timescale stay usable for the
// caller's next comparison.
mpd::event_t make_event(emsg_t& event)
{
  mpd::event_t result;
  result.presentation_time_ = event.presentation_time_;
  result.duration_ = event.event_duration_;
  result.id_ = event.id_;
  result.message_data_ = std::move(event.message_data_);
  return result;
}

bool is_xml_element(std::vector<uint8_t> const& data)
{
  char const* const first = reinterpret_cast<char const*>(data.data());
  return xml_is_one_element(first, first + data.size());
}

void write_stream_event(indent_writer_t& writer, mpd::event_stream_t const& stream,
                 mpd::event_t const& event)
{
  // With timescale 90000, a presentation time of 180000 becomes 2000000 microseconds, shown as two
  // seconds.
  writer.write_comment(
    to_iso8601(rescale_time(event.presentation_time_, comment_timescale, stream.timescale_)));
  writer.start_element("Event");
  writer.write_attribute_uint64("presentationTime", event.presentation_time_);
  // UINT64_MAX marks an unknown duration, which is expressed by leaving the attribute out.
  if(event.duration_ != UINT64_MAX)
    writer.write_attribute_uint64("duration", event.duration_);
  writer.write_attribute_uint32("id", event.id_);
  std::vector<uint8_t> const& data = event.message_data_;
  uint8_t const* const first = data.data();
  uint8_t const* const last = first + data.size();
  // Each branch closes the start tag itself, because the Base64 branch must still add an attribute
  // before that. The XML test comes first, whatever the scheme of the stream.
  if(is_xml_element(data))
  {
    writer.close_start_tag();
    writer.write_raw_lines(std::string_view(reinterpret_cast<char const*>(first), data.size()));
    writer.end_element("Event");
  }
  else if(scte::is_scte35_bin(stream.scheme_id_uri_))
  {
    writer.close_start_tag();
    scte::write_signal(writer, scte35_2014_xml_bin, first, last);
    writer.end_element("Event");
  }
  else
  {
    writer.write_attribute("contentEncoding", "base64");
    writer.close_start_tag();
    writer.write_base64(first, last);
    writer.end_element("Event", true);
  }
}

void write_stream(indent_writer_t& writer, mpd::event_stream_t const& stream,
                  std::string const& default_namespace)
{
  writer.start_element("EventStream");
  // An unprefixed element inherits the default namespace in force, so the declaration is needed
  // only where that is a different one.
  if(default_namespace != event_stream_namespace)
  {
    writer.same_line_ = true;
    writer.write_attribute("xmlns", event_stream_namespace);
  }
  scheme_id_value_pair_t const scheme =
    scte::is_scte35_bin(stream.scheme_id_uri_)
      ? scheme_id_value_pair_t(scte35_2014_xml_bin, "")
      : scheme_id_value_pair_t(stream.scheme_id_uri_, stream.value_);
  write_scheme_id_value_attributes(writer, scheme);
  writer.write_attribute_uint32("timescale", stream.timescale_);
  if(stream.presentation_time_offset_ != 0)
    writer.write_attribute_uint64("presentationTimeOffset", stream.presentation_time_offset_);
  writer.close_start_tag();
  for(mpd::event_t const& event : stream.events_)
    write_stream_event(writer, stream, event);
  writer.end_element("EventStream");
}

} // namespace

void sort_unique_emsgs(std::vector<emsg_t>& events)
{
  std::sort(events.begin(), events.end(), before_by_id);
  // std::unique keeps the first of each run, which the sort above made the earliest: one event
  // sent at 5 s and again at 3 s stays at 3 s.
  events.erase(std::unique(events.begin(), events.end(), same_stream_key), events.end());
  std::sort(events.begin(), events.end());
}

std::vector<mpd::event_stream_t> make_event_streams(std::vector<emsg_t>& events)
{
  std::sort(events.begin(), events.end(), before_by_stream);
  std::vector<mpd::event_stream_t> streams;
  for(std::size_t i = 0; i != events.size(); ++i)
  {
    emsg_t& event = events[i];
    // The previous event has already given up its message data, but this test reads only its
    // scheme, value and timescale.
    if(i == 0 || static_cast<scheme_id_value_pair_t const&>(events[i - 1]) != event ||
       events[i - 1].timescale_ != event.timescale_)
    {
      mpd::event_stream_t stream;
      stream.scheme_id_uri_ = event.scheme_id_uri;
      stream.value_ = event.value;
      stream.timescale_ = event.timescale_;
      streams.push_back(std::move(stream));
    }
    streams.back().events_.push_back(make_event(event));
  }
  events.clear();
  return streams;
}

void write_event_stream(indent_writer_t& writer,
                        std::vector<mpd::event_stream_t> const& event_streams,
                        std::string const& default_namespace)
{
  for(mpd::event_stream_t const& stream : event_streams)
    write_stream(writer, stream, default_namespace);
}

} // namespace trov
